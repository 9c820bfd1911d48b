// The pages "Abmeldungen" and "Sperrlisten" as a browser sees them: the entries with when, how
// and by whom, a search by number, an entry added (typed as people type numbers) and taken off
// after a question; the send page refuses a number on the opt-out list and sends to it once it
// is taken off. Started by the e2e test AdminPagesBrowserTest, which puts anna's keyword entry
// on the opt-out list and checks the database once the gateway has stopped.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  white, redOnDark, startBrowser, stopBrowser, checkScreens, submitting, openPage, click, output,
  textBrowserLogOn, textBrowserPress, w3mDump,
} = require('./support');

before(startBrowser);
after(stopBrowser);

async function gridRows(page) {
  return page.$$eval('#grdEntries tr', (rows) => rows
    .filter((row) => row.querySelector('td'))
    .map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent.trim())));
}

async function selectRow(page, id) {
  const link = await page.$(`xpath=//table[@id="grdEntries"]//tr[td[1]/a[text()="${id}"]]/td[1]/a`);
  assert.ok(link, `row ${id} is shown`);
  await submitting(page, () => link.click());
}

async function sendFromPage(page, receiver) {
  await click(page, '#btnClose');
  await click(page, '#btnSendSMS');
  await page.fill('#edtSMSReceiver', receiver);
  await page.fill('#mmoSMSMessage', 'Hallo');
  await click(page, '#btnSendSMS');
  return page.textContent('#lblOutput');
}

test('the opt-out page shows, finds, adds and takes off numbers; the send page keeps to it', async () => {
  const { context, page, dialogs } = await openPage('#btnOptOuts');
  assert.equal(await page.title(), 'Abmeldungen');
  assert.deepEqual(await gridRows(page), [
    ['1', '+491701112223', 'anna', '11.12.2026 09:00 UTC', 'keyword STOP (rule Abmelden)', '', ''],
  ]);

  await page.fill('#edtNumber', '0049 171 222-3334');
  await page.fill('#edtNote', '<b>Beschwerde</b> am Telefon');
  await click(page, '#btnAdd');
  assert.deepEqual(await output(page), { text: '+491712223334 ist abgemeldet (alle Konten).', color: white });
  const rows = await gridRows(page);
  assert.equal(rows.length, 2);
  assert.deepEqual([rows[0][1], rows[0][2], rows[0][4], rows[0][5], rows[0][6]],
    ['+491712223334', 'alle Konten', 'Seite', 'admin', '<b>Beschwerde</b> am Telefon']);
  const added = rows[0][0];

  await page.fill('#edtNumber', '+49 171 2223334');
  await click(page, '#btnAdd');
  assert.deepEqual(await output(page),
    { text: '+491712223334 steht schon auf der Liste für alle Konten.', color: redOnDark });
  await page.fill('#edtNumber', 'Anna');
  await click(page, '#btnAdd');
  assert.equal((await output(page)).text, 'Bitte eine Telefonnummer eingeben, etwa +49 171 1234567.');
  await page.fill('#edtNumber', '+491701112223');
  await page.selectOption('#cbAccount', { label: 'admin' });
  await click(page, '#btnAdd');
  assert.equal((await output(page)).text, '+491701112223 ist abgemeldet (admin).');

  await page.fill('#edtSearch', '+49 171 222');
  await click(page, '#btnSearch');
  assert.deepEqual((await gridRows(page)).map((r) => r[1]), ['+491712223334']);
  await checkScreens(page, 'optouts-page');

  assert.match(await sendFromPage(page, '+491712223334'), /Der Empfänger hat sich abgemeldet/);

  await click(page, '#btnClose');
  await click(page, '#btnOptOuts');
  await selectRow(page, added);
  await click(page, '#btnRemove');
  assert.equal(await page.textContent('#qstConfirm_text'), `Eintrag Nr. ${added} von der Liste nehmen?`);
  await checkScreens(page, 'optouts-page-question');
  await click(page, '#qstConfirm_yes');
  assert.equal((await output(page)).text, `Eintrag Nr. ${added} wurde ausgetragen.`);
  assert.ok(!(await gridRows(page)).some((r) => r[0] === added));

  assert.match(await sendFromPage(page, '+491712223334'), /SMS wurde erfolgreich gesendet\.$/);
  assert.deepEqual(dialogs, []);
  await context.close();
});

test('the block page adds numbers and prefixes for a list and a direction, and unblocks', async () => {
  const { context, page, dialogs } = await openPage('#btnBlocks');
  assert.equal(await page.title(), 'Sperrlisten');
  assert.equal(await page.textContent('#grdEntries caption'), 'Einträge: 0');
  await page.fill('#edtNumber', '+49 160*');
  await page.fill('#edtNote', 'Testnummern');
  await click(page, '#btnAdd');
  assert.equal((await output(page)).text, '+49160* ist gesperrt (ganzes Gateway, Senden).');
  await page.fill('#edtNumber', '4930111');
  await page.selectOption('#cbAccount', { label: 'anna' });
  await page.selectOption('#cbDirection', { label: 'Empfangen' });
  await click(page, '#btnAdd');
  assert.equal((await output(page)).text, '+4930111 ist gesperrt (anna, Empfangen).');
  await page.fill('#edtNumber', '49*1');
  await click(page, '#btnAdd');
  assert.deepEqual(await output(page), {
    text: 'Bitte eine Telefonnummer eingeben, oder ihren Anfang mit * am Ende (49170*).', color: redOnDark,
  });
  const rows = await gridRows(page);
  assert.deepEqual(rows.map((r) => [r[1], r[2], r[3], r[5], r[6]]), [
    ['+4930111', 'anna', 'Empfangen', 'admin', ''],
    ['+49160*', 'ganzes Gateway', 'Senden', 'admin', 'Testnummern'],
  ]);
  await checkScreens(page, 'blocks-page');

  assert.match(await sendFromPage(page, '+491601234567'), /Der Empfänger steht auf einer Sperrliste/);
  await click(page, '#btnClose');
  await click(page, '#btnBlocks');
  await selectRow(page, rows[0][0]);
  await click(page, '#btnRemove');
  await click(page, '#qstConfirm_yes');
  assert.equal((await output(page)).text, `Eintrag Nr. ${rows[0][0]} wurde ausgetragen.`);
  assert.equal((await gridRows(page)).length, 1);
  assert.deepEqual(dialogs, []);
  await context.close();
});

test('the text browser reaches both lists from the main page', async () => {
  const main = await textBrowserLogOn();
  const optOuts = w3mDump(await textBrowserPress(main, 'MainForm32', 'lnkOptOuts'), 'optouts-w3m');
  assert.match(optOuts, /Abmeldungen/);
  assert.match(optOuts, /\+491701112223/);
  const blocks = w3mDump(await textBrowserPress(main, 'MainForm32', 'lnkBlocks'), 'blocks-w3m');
  assert.match(blocks, /Sperrlisten/);
  assert.match(blocks, /\+49160\*/);
});
