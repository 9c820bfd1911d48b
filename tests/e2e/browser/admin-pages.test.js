// The administration pages as a browser sees them. Started by the e2e test
// AdminPagesBrowserTest, which runs the gateway and passes its address in the environment.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const {
  baseUrl, modemLine, stoppedLine, green, red, phone, startBrowser, stopBrowser, remember,
  openSession, shoot, checkScreens, submitting, submitAs, logOn, waitForModemLine, simulator,
  click, textBrowserPress,
} = require('./support');

const markupAccount = process.env.PARLINO_MARKUP_ACCOUNT;

before(startBrowser);
after(stopBrowser);

test('the logon page with its texts, headers and the icon credits', async () => {
  const { context, page, response } = await openSession();
  assert.equal(await page.title(), 'Anmeldung (Parlino)');
  // The session's address with its first page state.
  assert.match(page.url(), /\/EXEC\/[0-9a-f]{32}\/1$/);
  assert.equal(response.headers()['cache-control'], 'no-store');
  assert.equal(response.headers()['referrer-policy'], 'strict-origin');
  assert.equal(await page.textContent('#lbProductInfo'),
    'Bitte geben Sie Ihren Nutzernamen und das zugehörige Passwort für den SMS Server ein.');
  assert.equal(await page.textContent('#lbUserName'), 'Nutzername:');
  assert.equal(await page.textContent('#lbPassword'), 'Passwort:');
  assert.equal(await page.inputValue('#btnLogOn'), 'Anmelden...');
  assert.equal(await page.getAttribute('#imgBanner', 'alt'), 'Kopfzeile');
  assert.equal(await page.textContent('#IWLabel1'), 'Verwendete Icons von: ');
  assert.equal(await page.textContent('#lnkIcons'), 'Tango Desktop Project');
  assert.equal(await page.getAttribute('#lnkIcons', 'target'), '_blank');
  assert.equal(await page.getAttribute('#lnkIcons', 'href'), 'http://tango.freedesktop.org/');
  const banner = await page.evaluate(() => document.getElementById('imgBanner').naturalWidth);
  assert.ok(banner > 0, 'the banner is served from the data folder');
  // The icon, at the root where browsers ask for it and as the pages name it.
  for (const address of [`${baseUrl}/favicon.ico`, await page.getAttribute('link[rel=icon]', 'href')]) {
    const icon = await page.request.get(new URL(address, baseUrl).href);
    assert.equal(icon.status(), 200, address);
    assert.equal(icon.headers()['content-type'], 'image/x-icon', address);
    assert.deepEqual([...(await icon.body()).subarray(0, 4)], [0, 0, 1, 0], address);
  }
  await checkScreens(page, 'logon');
  await context.close();
});

test('a phone lays the pages out at its own width', async () => {
  const { context, page } = await openSession({
    viewport: phone, isMobile: true, hasTouch: true, deviceScaleFactor: 2,
  });
  const layout = async () => page.evaluate(() => [window.innerWidth,
    document.documentElement.scrollWidth]);
  assert.deepEqual(await layout(), [phone.width, phone.width], 'the viewport setting');
  const fontSize = await page.$eval('#edtUsername', (e) => parseFloat(getComputedStyle(e).fontSize));
  assert.ok(fontSize >= 13, `text of ${fontSize} px`);
  await logOn(page, 'admin', 'admin');
  assert.equal(await page.title(), 'Hauptseite');
  assert.deepEqual(await layout(), [phone.width, phone.width]);
  // The logout stays in the top bar, right of the banner.
  const logout = await page.$eval('#imgLogout', (e) => e.getBoundingClientRect().right);
  assert.ok(logout <= phone.width && logout > phone.width - 40, `logout at ${logout}`);
  await shoot(page, 'main-phone');
  await context.close();
});

test('the refused logons all read alike', async () => {
  const cases = [
    ['nobody', 'admin', 'unknown account'],
    ['admin', 'falsch', 'wrong password'],
    ['anna', 'geheim', 'account type 3, no administrator'],
    ['ruhend', 'ruhend', 'an inactive administrator'],
    ['abgelaufen', 'abgelaufen', 'an administrator past the expiry date'],
  ];
  for (const [user, password, why] of cases) {
    const { context, page } = await openSession();
    await logOn(page, user, password);
    assert.equal(await page.title(), 'Anmeldung (Parlino)', why);
    assert.equal(await page.textContent('#lbOutput'), 'Anmeldung fehlgeschlagen!', why);
    assert.equal(await page.inputValue('#edtUsername'), '', why);
    assert.equal(await page.inputValue('#edtPassword'), '', why);
    if (user === 'admin' || user === 'ruhend') {
      await shoot(page, `logon-failed-${user}`);
    }
    await context.close();
  }
});

test('logon, the modem line, stopping and starting the modem, the overview', async () => {
  const { context, page } = await openSession();
  await logOn(page, 'admin', 'admin');
  assert.equal(await page.title(), 'Hauptseite');
  assert.equal(await page.textContent('#lblLoggedUsername'), 'admin');
  assert.equal(await page.textContent('#lblStateInfo'), 'Modem Brevant GX-7 4711 an COM3');
  assert.equal(await page.textContent('#lblModemStateInfo'), modemLine);
  assert.equal(await page.$eval('#lblModemStateInfo', (e) => getComputedStyle(e).color), green);
  assert.equal(await page.getAttribute('#imgLogout', 'title'), 'Abmelden');
  assert.equal(await page.getAttribute('#btnAccounts', 'title'), 'Nutzerkonten verwalten');
  assert.equal(await page.getAttribute('#btnAccounts', 'alt'), 'Nutzerkonten');
  assert.equal(await page.getAttribute('#tvWelcome', 'title'), 'Bisher nicht abgeholte SMS');
  assert.match(await page.textContent('#tvWelcome'), /anna: 2 SMS/);
  await checkScreens(page, 'main');

  // An SMS arrives for anna (receive pattern 4917); the refresh image shows it.
  simulator('deliver +4917155555 Hallo Anna');
  let overview = '';
  for (let i = 0; i < 40 && !/anna: 3 SMS/.test(overview); ++i) {
    await page.waitForTimeout(250);
    await submitting(page, () => page.click('#btnRefreshOverview'));
    overview = await page.textContent('#tvWelcome');
  }
  assert.match(overview, /anna: 3 SMS/);

  await submitting(page, () => page.click('#lnkStopSerialModem'));
  assert.equal(await page.textContent('#lblModemStateInfo'), stoppedLine);
  assert.equal(await page.$eval('#lblModemStateInfo', (e) => getComputedStyle(e).color), red);
  // Every line tells the state of this request, none the state at the logon.
  assert.equal(await page.textContent('#lblStateInfo'), 'Modem NICHT verbunden.');
  await checkScreens(page, 'main-modem-stopped');

  await submitting(page, () => page.click('#lnkStartSerialModem'));
  assert.equal(await waitForModemLine(page, modemLine), modemLine);
  assert.equal(await page.textContent('#lblStateInfo'), 'Modem Brevant GX-7 4711 an COM3');
  // An SMS that arrived meanwhile is in the overview of the next request.
  simulator('deliver +4917155556 Noch eine');
  for (let i = 0; i < 40 && !/anna: 4 SMS/.test(overview); ++i) {
    await page.waitForTimeout(250);
    await page.reload();
    overview = await page.textContent('#tvWelcome');
  }
  assert.match(overview, /anna: 4 SMS/);
  await context.close();
});

test('reloading a page shows it as it is now, without a notice', async () => {
  const { context, page } = await openSession();
  await logOn(page, 'admin', 'admin');
  const noNotice = async (aStep) => {
    assert.equal(await page.$('#webmessage'), null, `no notice after ${aStep}`);
  };
  await page.reload();
  assert.equal(await page.title(), 'Hauptseite');
  await noNotice('reloading after the logon');
  const earlier = page.url();
  await submitting(page, () => page.click('#btnRefreshOverview'));
  await page.reload();
  await noNotice('reloading a later state of the main page');
  // Reloaded while a submission was on its way, the address shown is the earlier state's:
  // the page as it is now comes, under its own address.
  const now = page.url();
  await page.evaluate((address) => window.history.replaceState(null, '', address), earlier);
  await page.reload();
  await noNotice('reloading the address of an earlier state');
  assert.equal(page.url(), now);
  await page.goto(page.url());
  await noNotice('the address bar');
  await click(page, '#btnAccounts');
  await page.fill('#edtTextfilter', 'adm');
  await click(page, '#btnFilter');
  await page.reload();
  assert.equal(await page.title(), 'Nutzerkonten');
  await noNotice('reloading the accounts page');
  await click(page, '#btnClose');
  await page.waitForTimeout(11000); // the dashboard's script has refreshed the page meanwhile
  await page.reload();
  assert.equal(await page.title(), 'Hauptseite');
  await noNotice('reloading after the dashboard refreshed itself');
  await context.close();
});

test('logout ends the logon: the back button and a forged page name lead to the logon page',
  async () => {
    const { context, page } = await openSession();
    await logOn(page, 'admin', 'admin');
    assert.equal(await page.title(), 'Hauptseite');
    await submitting(page, () => page.click('#imgLogout'));
    assert.equal(await page.title(), 'Anmeldung (Parlino)');
    // Every page of a session has the session's address, so the back button leaves the
    // pages or, where it stays on them, shows the logon page; forward and reload too.
    await page.goBack();
    if (page.url().includes('/EXEC/')) {
      assert.equal(await page.title(), 'Anmeldung (Parlino)');
    }
    await page.goForward();
    assert.equal(await page.title(), 'Anmeldung (Parlino)');
    await page.reload();
    assert.equal(await page.title(), 'Anmeldung (Parlino)');

    // The logon page's form sent as if it were the main page, asking to stop the modem.
    await submitAs(page, 'MainForm', 'lnkStopSerialModem');
    assert.equal(await page.title(), 'Anmeldung (Parlino)');
    assert.equal(await page.$('#lnkStopSerialModem'), null);
    await context.close();

    // Nor may a session that never logged on name the page.
    const fresh = await openSession();
    await submitAs(fresh.page, 'MainForm', '');
    assert.equal(await fresh.page.title(), 'Anmeldung (Parlino)');
    await fresh.context.close();

    // The modem still runs: the forged stop did nothing.
    const admin = await openSession();
    await logOn(admin.page, 'admin', 'admin');
    assert.equal(await admin.page.textContent('#lblModemStateInfo'), modemLine);
    await admin.context.close();
  });

test('an address made before the logon leads to the logon page afterwards', async () => {
  // The attacker opens a session and gets its address to the administrator, who logs on
  // there.
  const attacker = await openSession();
  const planted = attacker.page.url();
  const victim = await openSession();
  await victim.page.goto(planted);
  await logOn(victim.page, 'admin', 'admin');
  assert.equal(await victim.page.title(), 'Hauptseite');
  const own = victim.page.url();
  remember(victim.page);
  assert.notEqual(own, planted, 'the logon gave the session a new address');

  await attacker.page.reload();
  assert.equal(await attacker.page.title(), 'Anmeldung (Parlino)');
  assert.notEqual(attacker.page.url(), planted);
  remember(attacker.page);
  await shoot(attacker.page, 'fixation-attacker');
  // The administrator's session goes on, and its back button leads to no page of it.
  await victim.page.reload();
  assert.equal(await victim.page.title(), 'Hauptseite');
  await victim.page.goBack();
  if (victim.page.url().includes('/EXEC/')) {
    assert.equal(await victim.page.title(), 'Anmeldung (Parlino)');
  }
  await attacker.context.close();
  await victim.context.close();
});

test('a form of another site posted into a logged-on session does nothing', async () => {
  const { context, page } = await openSession();
  await logOn(page, 'admin', 'admin');
  assert.equal(await page.title(), 'Hauptseite');
  const target = page.url();
  // Another site's page whose form stops the modem in the administrator's name.
  await context.route('http://evil.test/**', (route) => route.fulfill({
    contentType: 'text/html',
    body: `<html><body><form id="f" method="post" action="${target}">
      <input type="hidden" name="_page" value="MainForm">
      <input type="hidden" name="_event" value="lnkStopSerialModem">
      <input type="hidden" name="_param" value="">
      <button id="go">Gewinnspiel</button></form></body></html>`,
  }));
  const evil = await context.newPage();
  await evil.goto('http://evil.test/');
  const [answer] = await Promise.all([
    evil.waitForResponse((r) => r.url() === target && r.request().method() === 'POST'),
    evil.click('#go'),
  ]);
  assert.equal(answer.status(), 403);
  assert.equal(answer.request().headers().origin, 'http://evil.test');
  await evil.waitForLoadState();
  assert.equal(await evil.title(), 'Anfrage abgelehnt');
  assert.match(await evil.textContent('body'),
    /Die Anfrage kam nicht von einer Seite dieses Servers und wurde nicht ausgeführt\./);
  await shoot(evil, 'cross-site-refused');
  await page.reload();
  assert.equal(await page.textContent('#lblModemStateInfo'), modemLine);
  await context.close();
});

test('a token of no live session gets the timed-out page', async () => {
  const { context, page } = await openSession();
  const own = remember(page);
  const forged = own.split('').reverse().join('');
  await page.goto(`${baseUrl}/EXEC/${forged}`);
  assert.equal(await page.title(), 'Sitzung abgelaufen');
  await context.close();
});

test('back and forward lead through the pages; the states of one page replace each other',
  async () => {
    const { context, page } = await openSession();
    await logOn(page, 'admin', 'admin');
    const mainAddress = page.url();
    await click(page, '#btnAccounts');
    assert.equal(await page.title(), 'Nutzerkonten');
    assert.notEqual(page.url(), mainAddress, 'each page state has an address of its own');
    const entries = await page.evaluate(() => history.length);
    // Working on one page replaces its entry: back leads to the page before.
    await page.fill('#edtTextfilter', 'adm');
    await click(page, '#btnFilter');
    await click(page, '#btnFilter');
    assert.equal(await page.evaluate(() => history.length), entries);
    await page.goBack();
    assert.equal(await page.title(), 'Hauptseite');
    assert.equal(await page.$('#webmessage'), null, 'no notice');
    await page.goForward();
    assert.equal(await page.title(), 'Nutzerkonten');
    // The page shown again is a fresh one, and works.
    await click(page, '#btnClose');
    assert.equal(await page.title(), 'Hauptseite');
    await click(page, '#btnSendSMS');
    assert.equal(await page.title(), 'SMS senden');
    await page.goBack();
    assert.equal(await page.title(), 'Hauptseite');
    await page.goBack();
    assert.equal(await page.title(), 'Nutzerkonten');
    await context.close();
  });

test('without script the back button leads to the page before, or says it cannot', async () => {
  const { context, page } = await openSession({ javaScriptEnabled: false });
  await page.fill('#edtUsername', 'admin');
  await page.fill('#edtPassword', 'admin');
  // Each click posts a form; the next step waits until its page has loaded, so that the
  // browser's history holds it before going back.
  await Promise.all([page.waitForNavigation(), page.click('#btnLogOn')]);
  await Promise.all([page.waitForNavigation(), page.click('#btnAccounts')]);
  await page.fill('#edtTextfilter', 'adm');
  await Promise.all([page.waitForNavigation(), page.click('#btnFilter')]);
  await page.waitForLoadState('load');
  // An earlier state of the same page: the page as it is now, with a notice.
  await page.goBack();
  assert.equal(await page.title(), 'Nutzerkonten');
  assert.match(await page.textContent('#webmessagetext'),
    /frühere Stände einer Seite lassen sich mit den Tasten Zurück und Vor des Browsers nicht/);
  await page.goBack();
  assert.equal(await page.title(), 'Hauptseite');
  // Back to the logon page: its address was the session's before the logon, which leads to
  // the logon of a new session, never into the logged-on one.
  await page.goBack();
  assert.equal(await page.title(), 'Anmeldung (Parlino)');
  await context.close();
});

test('the HTML 3.2 pages work without script', async () => {
  const { context, page } = await openSession({
    userAgent: 'ParlinoTestBrowser/1.0 (HTML/3.2)',
    javaScriptEnabled: false,
  });
  assert.equal(await page.title(), 'Anmeldung kvGateway');
  assert.equal(await page.textContent('#lbInfo'), 'Bitte melden Sie sich am kvGateway an.');
  assert.equal(await page.$('script'), null);
  await shoot(page, 'logon32');
  await page.fill('#edtUsername', 'admin');
  await page.fill('#edtPassword', 'falsch');
  await page.click('#btnLogOn');
  assert.equal(await page.textContent('#lbOutput'), 'Anmeldung fehlgeschlagen!');
  await page.fill('#edtUsername', 'admin');
  await page.fill('#edtPassword', 'admin');
  await page.click('#btnLogOn');
  assert.equal(await page.title(), 'Hauptmenü kvGateway');
  assert.equal(await page.textContent('#lblLoggedUsername'), 'admin');
  assert.equal(await page.getAttribute('#btnLogout', 'alt'), 'Logout');
  assert.equal(await page.getAttribute('#btnLogout', 'title'), 'Den aktuellen Nutzer abmelden');
  await shoot(page, 'main32');
  // The accounts page works without script: a list entry is loaded by its button.
  await page.click('#lnkAccounts');
  await page.selectOption('#lbAccounts', { index: 1 });
  await page.click('input[name="lbAccounts$select"]');
  assert.equal(await page.inputValue('#edtAccountName'), 'anna');
  await page.click('#btnClose');
  // Every link of the main page is there, and leads to pages that work without script.
  for (const [link, title] of [['#lnkAccounts', 'Nutzerkonten'], ['#lnkSendSMS', 'SMS senden'],
    ['#lnkReceivedSMS', 'Empfangene SMS'], ['#lnkSentSMS', 'Gesendete SMS']]) {
    await page.click(link);
    assert.equal(await page.title(), title);
    assert.equal(await page.$('script'), null);
    await page.click('#btnClose');
    assert.equal(await page.title(), 'Hauptmenü kvGateway');
  }
  assert.equal(await page.textContent('#lblModemStateInfo'), modemLine);
  await page.click('#lnkStopSerialModem');
  assert.equal(await page.textContent('#lblModemStateInfo'), stoppedLine);
  await page.click('#lnkStartSerialModem');
  for (let i = 0; i < 120 && await page.textContent('#lblModemStateInfo') !== modemLine; ++i) {
    await page.waitForTimeout(500);
    await page.reload();
  }
  assert.equal(await page.textContent('#lblModemStateInfo'), modemLine);
  await page.click('#btnLogout');
  assert.equal(await page.title(), 'Anmeldung kvGateway');
  await context.close();
});

// w3m as a user of a text browser meets it: the main page it dumps holds every link.
test('the text browser shows the main page with every link', async () => {
  const agent = 'w3m/0.5.3+git20230121';
  const start = await fetch(`${baseUrl}/`, { redirect: 'manual', headers: { 'User-Agent': agent } });
  const address = new URL(start.headers.get('location'), baseUrl).href;
  const logon = new URLSearchParams({
    _page: 'LogonForm32', _event: '', _param: '', edtUsername: 'admin', edtPassword: 'admin',
    btnLogOn: 'Anmelden',
  });
  const answer = await fetch(address, {
    method: 'POST', body: logon, redirect: 'manual', headers: { 'User-Agent': agent },
  });
  const mainAddress = new URL(answer.headers.get('location'), baseUrl).href;
  const dump = (url) => execFileSync('w3m', ['-dump', '-cols', '80', url]).toString();
  const main = dump(mainAddress);
  fs.writeFileSync(path.join(process.env.PARLINO_ARTIFACTS, 'main-w3m.txt'), main);
  for (const text of ['admin', 'Nutzerkonten', 'SMS senden', 'Empfangene SMS', 'Gesendete SMS',
    'Serielles Modem starten', 'Serielles Modem stoppen', modemLine]) {
    assert.ok(main.includes(text), `"${text}" in\n${main}`);
  }
  // A link to another page is a button of the page's form, which opens that page.
  assert.match(main, /\[Nutzerkonten\]/);
  const accounts = dump(await textBrowserPress(mainAddress, 'MainForm32', 'lnkAccounts'));
  assert.match(accounts, /Nutzerkonten verwalten/);
  assert.match(accounts, /admin – Administration, aktiv/);
});

test('an account name with markup is shown as text and runs nothing', async () => {
  const { context, page, dialogs } = await openSession();
  await logOn(page, markupAccount, 'markup');
  assert.equal(await page.title(), 'Hauptseite');
  assert.equal(await page.textContent('#lblLoggedUsername'), markupAccount);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.$('#lblLoggedUsername img'), null);
  assert.deepEqual(dialogs, []);
  await shoot(page, 'main-markup-account');
  await context.close();
});
