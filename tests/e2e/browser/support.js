// What the browser scripts share: chromium, sessions of the gateway's pages, screenshots,
// the modem simulator. The e2e test AdminPagesBrowserTest passes the gateway's address and
// the simulator's control socket in the environment.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');
const { AxeBuilder } = require('@axe-core/playwright');

const baseUrl = process.env.PARLINO_URL;
const artifacts = process.env.PARLINO_ARTIFACTS;
const modemLine = 'Modem aktiv: COM3, Brevant - GX-7 - 4711';
const stoppedLine = 'Das Modem (seriell) ist NICHT aktiv!';
// The palette's shades: on white, and on the dark output bar.
const green = 'rgb(0, 107, 0)';
const red = 'rgb(192, 0, 0)';
const redOnDark = 'rgb(255, 155, 155)';
const white = 'rgb(255, 255, 255)';
const desktop = { width: 1280, height: 800 };
const phone = { width: 390, height: 844 };

let browser;
const tokens = new Set();

async function startBrowser() {
  assert.ok(baseUrl, 'PARLINO_URL names the running gateway');
  // launch() starts chromium on a fresh profile folder of its own (it refuses
  // --user-data-dir), removed when the browser closes.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Closes the browser and writes the session tokens seen, for the check that none reached the
// gateway's log.
async function stopBrowser() {
  if (browser) {
    await browser.close();
  }
  const file = process.env.PARLINO_TOKENS || 'tokens.txt';
  fs.writeFileSync(path.join(artifacts, file), [...tokens].join('\n') + '\n');
}

function remember(page) {
  const match = /\/EXEC\/([0-9a-f]{32})/.exec(page.url());
  if (match) {
    tokens.add(match[1]);
  }
  return match ? match[1] : null;
}

// A fresh browser context (no shared state), its page opened on the start address. Native
// dialogs would mean script ran on the page: they are collected for the tests to check.
async function openSession(options = {}) {
  const context = await browser.newContext({ viewport: desktop, ...options });
  const page = await context.newPage();
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
  const response = await page.goto(`${baseUrl}/`);
  remember(page);
  return { context, page, dialogs, response };
}

async function shoot(page, name) {
  await page.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: true });
}

// The accessibility check of the page as it stands: no serious or critical violation.
async function checkAccessibility(page, name) {
  const results = await new AxeBuilder({ page }).analyze();
  const grave = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  assert.deepEqual(grave.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target).join(', ')})`),
    [], `accessibility of ${name}`);
}

// The page as it stands at 1280 x 800 and at a phone's 390 x 844: a screenshot of each, the
// accessibility check in each, and at the phone's width no sideways scrolling. The page is
// left at 1280 x 800.
async function checkScreens(page, name) {
  await page.setViewportSize(desktop);
  await shoot(page, `${name}-1280`);
  await checkAccessibility(page, `${name} at 1280 px`);
  await page.setViewportSize(phone);
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= phone.width, `${name} is ${width} px wide at 390 px`);
  await shoot(page, `${name}-390`);
  await checkAccessibility(page, `${name} at 390 px`);
  await page.setViewportSize(desktop);
}

// Runs an action that submits the page and waits for the page that answers it.
async function submitting(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
}

// Submits the page's form under another page name and event, as a forged request would.
async function submitAs(page, pageName, event) {
  await submitting(page, () => page.evaluate(([name, control]) => {
    const form = document.getElementById('webform');
    form.elements._page.value = name;
    form.elements._event.value = control;
    form.submit();
  }, [pageName, event]));
}

async function logOn(page, user, password) {
  await page.fill('#edtUsername', user);
  await page.fill('#edtPassword', password);
  await submitting(page, () => page.press('#edtPassword', 'Enter'));
}

// Reloads until the modem-state line reads aText (the modem starts in the background).
async function waitForModemLine(page, aText) {
  const deadline = performance.now() + 60000;
  for (;;) {
    const text = await page.textContent('#lblModemStateInfo');
    if (text === aText || performance.now() > deadline) {
      return text;
    }
    await page.waitForTimeout(500);
    await page.reload();
  }
}

// One control line to the modem simulator; returns its reply.
function simulator(command) {
  return execFileSync(process.env.PARLINO_MODEMSIM,
    ['--control', process.env.PARLINO_SIM_CONTROL, '--command', command]).toString().trim();
}

// A logged-on administrator on the page the main page's image aButton leads to.
async function openPage(aButton, user = 'admin', password = 'admin', options = {}) {
  const session = await openSession(options);
  await logOn(session.page, user, password);
  assert.equal(await session.page.title(), 'Hauptseite');
  await submitting(session.page, () => session.page.click(aButton));
  return session;
}

async function click(page, selector) {
  await submitting(page, () => page.click(selector));
}

// The text of the message box, which is then closed.
async function messageBox(page) {
  const text = await page.textContent('#webmessagetext');
  await page.click('#webmessageok');
  return text;
}

async function output(page) {
  return {
    text: await page.textContent('#lblOutput'),
    color: await page.$eval('#lblOutput', (e) => getComputedStyle(e).color),
  };
}

// Logs on as a text browser (w3m's agent) and returns the address of its main page.
async function textBrowserLogOn(user = 'admin', password = 'admin') {
  const agent = 'w3m/0.5.3+git20230121';
  const start = await fetch(`${baseUrl}/`, { redirect: 'manual', headers: { 'User-Agent': agent } });
  const address = new URL(start.headers.get('location'), baseUrl).href;
  const logon = new URLSearchParams({
    _page: 'LogonForm32', _event: '', _param: '', edtUsername: user, edtPassword: password,
    btnLogOn: 'Anmelden',
  });
  const answer = await fetch(address, {
    method: 'POST', body: logon, redirect: 'manual', headers: { 'User-Agent': agent },
  });
  return new URL(answer.headers.get('location'), baseUrl).href;
}

// Presses the button of aControl on the text browser's page aPageName at aAddress, as w3m
// sends its form (nothing runs from a followed link); returns the address of the page that
// answers.
async function textBrowserPress(aAddress, aPageName, aControl) {
  const form = new URLSearchParams({ _page: aPageName, _event: '', _param: '' });
  form.append(`_event$${aControl}`, 'x');
  const answer = await fetch(aAddress, {
    method: 'POST', body: form, redirect: 'manual',
    headers: { 'User-Agent': 'w3m/0.5.3+git20230121' },
  });
  assert.equal(answer.status, 303);
  return new URL(answer.headers.get('location'), baseUrl).href;
}

// What w3m shows of a page, 80 columns wide; saved as an artefact under aName.
function w3mDump(url, aName) {
  const text = execFileSync('w3m', ['-dump', '-cols', '80', url]).toString();
  if (aName) {
    fs.writeFileSync(path.join(artifacts, `${aName}.txt`), text);
  }
  return text;
}

module.exports = {
  textBrowserLogOn, textBrowserPress, w3mDump,
  baseUrl, modemLine, stoppedLine, green, red, redOnDark, white, desktop, phone,
  startBrowser, stopBrowser, remember, openSession, shoot, checkAccessibility, checkScreens,
  submitting, submitAs, logOn, waitForModemLine, simulator, openPage, click, messageBox, output,
};
