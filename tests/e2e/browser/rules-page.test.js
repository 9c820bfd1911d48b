// The page of the rules for received SMS as a browser sees it: the rules in their order with
// their counts, a rule added through the form, refused with a reason, moved, edited and deleted
// after a question. Started by the e2e test AdminPagesBrowserTest, which stores the rule
// "Service" (12 matches) and the accounts admin, anna and service, and checks the database
// once the gateway has stopped.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  startBrowser, stopBrowser, checkScreens, submitting, openPage, click, output,
  textBrowserLogOn, textBrowserPress, w3mDump,
} = require('./support');

before(startBrowser);
after(stopBrowser);

async function gridRows(page) {
  return page.$$eval('#grdRules tr', (rows) => rows
    .filter((row) => row.querySelector('td'))
    .map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent.trim())));
}

async function selectRow(page, number) {
  const link = await page.$(`xpath=//table[@id="grdRules"]//tr[td[1]/a[text()="${number}"]]/td[1]/a`);
  assert.ok(link, `row ${number} is shown`);
  await submitting(page, () => link.click());
}

test('rules are listed in their order, added, moved, edited and deleted', async () => {
  const { context, page, dialogs } = await openPage('#btnRules');
  assert.equal(await page.title(), 'Regeln');
  assert.deepEqual(await gridRows(page), [[
    '1', 'Service', 'ja', 'Muster „^service“', 'alle', 'alle', 'service',
    'Zustellung statt der Muster', '12', '—',
  ]]);

  // A rule without a name is refused with the reason.
  await page.fill('#edtKeyword', 'info');
  await click(page, '#btnSave');
  assert.equal((await output(page)).text, 'Die Regel braucht einen Namen.');

  await page.fill('#edtName', 'Öffnungszeiten');
  await page.fill('#edtKeyword', 'Info');
  await page.fill('#edtSenderPrefix', '+49');
  await page.selectOption('#cbAccount', { label: 'anna' });
  await page.fill('#mmoReply', 'Mo-Fr 9-17 Uhr. Danke, {sender}!');
  await page.check('#cbPost');
  await click(page, '#btnSave');
  assert.equal((await output(page)).text, 'Regel „Öffnungszeiten“ wurde als letzte Regel angelegt.');
  let rows = await gridRows(page);
  assert.deepEqual(rows[1], [
    '2', 'Öffnungszeiten', 'ja', 'Stichwort „Info“', 'alle', '+49…', 'anna',
    'Antwort, Weiterleitung', '0', '—',
  ]);
  await checkScreens(page, 'rules-page');

  // The new rule goes first.
  await selectRow(page, '2');
  await click(page, '#btnUp');
  assert.equal((await output(page)).text, 'Regel „Öffnungszeiten“ wurde nach oben verschoben.');
  rows = await gridRows(page);
  assert.deepEqual(rows.map((r) => r[1]), ['Öffnungszeiten', 'Service']);
  await click(page, '#btnUp');
  assert.equal((await output(page)).text, 'Regel „Öffnungszeiten“ steht schon vorn.');

  // Loaded into the form, changed, saved in its place.
  await click(page, '#btnEdit');
  assert.equal(await page.textContent('#lblFormTitle'), 'Regel bearbeiten: Öffnungszeiten');
  assert.equal(await page.inputValue('#mmoReply'), 'Mo-Fr 9-17 Uhr. Danke, {sender}!');
  await page.fill('#edtPattern', '^info');
  await click(page, '#btnSave');
  assert.equal((await output(page)).text, 'Eine Regel hat ein Stichwort oder ein Muster, nicht beides.');
  await page.fill('#edtPattern', '');
  await page.uncheck('#cbActive');
  await click(page, '#btnSave');
  assert.equal((await output(page)).text, 'Regel „Öffnungszeiten“ wurde gespeichert.');
  rows = await gridRows(page);
  assert.deepEqual(rows.map((r) => [r[1], r[2]]), [['Öffnungszeiten', 'nein'], ['Service', 'ja']]);

  // Deleted after a question; "Nein" keeps it.
  await selectRow(page, '2');
  await click(page, '#btnDelete');
  assert.equal(await page.textContent('#qstConfirm_text'),
    'Regel „Service“ löschen? Ihre Treffer gehen mit ihr.');
  await checkScreens(page, 'rules-page-question');
  await click(page, '#qstConfirm_no');
  assert.equal((await gridRows(page)).length, 2);
  await click(page, '#btnDelete');
  await click(page, '#qstConfirm_yes');
  assert.equal((await output(page)).text, 'Regel „Service“ wurde gelöscht.');
  assert.deepEqual((await gridRows(page)).map((r) => r[1]), ['Öffnungszeiten']);
  assert.deepEqual(dialogs, []);
  await context.close();
});

test('the text browser reaches the rules from the main page', async () => {
  const main = await textBrowserLogOn();
  const rules = w3mDump(await textBrowserPress(main, 'MainForm32', 'lnkRules'), 'rules-w3m');
  assert.match(rules, /Regeln für empfangene SMS/);
  assert.match(rules, /Öffnungszeiten/);
});
