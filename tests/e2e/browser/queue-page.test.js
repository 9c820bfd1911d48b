// The queue page as a browser sees it: the messages that wait or ended without reaching the
// network, sent again or cancelled after a question, and the webhook events that gave up.
// Started by the e2e test AdminPagesBrowserTest, which prepares the messages named here and
// checks the database once the gateway has stopped.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  startBrowser, stopBrowser, checkScreens, submitting, openPage, click, output,
  textBrowserLogOn, textBrowserPress, w3mDump,
} = require('./support');

before(startBrowser);
after(stopBrowser);

async function gridRows(page, grid) {
  return page.$$eval(`#${grid} tr`, (rows) => rows
    .filter((row) => row.querySelector('td'))
    .map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent.trim())));
}

async function selectRow(page, grid, id) {
  const link = await page.$(`xpath=//table[@id="${grid}"]//tr[td[1]/a[text()="${id}"]]/td[1]/a`);
  assert.ok(link, `row ${id} of ${grid} is shown`);
  await submitting(page, () => link.click());
}

test('the queue page lists what waits and what failed, and acts after a question', async () => {
  const { context, page, dialogs } = await openPage('#btnQueue');
  assert.equal(await page.title(), 'Warteschlange');
  assert.equal(await page.textContent('#grdMessages caption'),
    'Wartende und nicht gesendete SMS: 4');
  let rows = await gridRows(page, 'grdMessages');
  assert.deepEqual(rows.map((r) => r.slice(0, 5)), [
    ['4', 'abgelaufen', '+4930444', 'Sendeseite', '0'],
    ['3', 'wartet', '+4930333', 'anna', '0'],
    ['2', 'ungewiss', '+4930222', 'anna', '1'],
    ['1', 'fehlgeschlagen', '+4930111', 'anna', '1'],
  ]);
  assert.equal(rows[3][5], 'Nummer nicht vergeben (Fehler 1)');
  assert.equal(rows[2][5],
    'keine Antwort des Modems nach der Übergabe – ob das Netz sie hat, ist ungewiss');
  assert.equal(rows[0][5], '<script>window.__pwned=1</script>', 'outside text shown as text');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(await gridRows(page, 'grdDeadLetters'),
    [['7', 'Konto 2', 'message.received', '5', 'HTTP 500', '11.12.2026 09:00 UTC']]);
  await checkScreens(page, 'queue-page');

  // Cancel is for a queued message only.
  await selectRow(page, 'grdMessages', '1');
  await click(page, '#btnCancel');
  assert.equal((await output(page)).text, 'Nur wartende SMS lassen sich abbrechen.');

  // "Nein" changes nothing; "Ja" sends the failed message again under its number.
  await click(page, '#btnResend');
  assert.equal(await page.textContent('#qstConfirm_text'), 'SMS Nr. 1 an +4930111 erneut senden?');
  await click(page, '#qstConfirm_no');
  assert.equal((await gridRows(page, 'grdMessages')).length, 4);
  await click(page, '#btnResend');
  await click(page, '#qstConfirm_yes');
  assert.equal((await output(page)).text, 'SMS Nr. 1 an +4930111 wird erneut gesendet.');

  // The uncertain one: the question says it may arrive twice.
  await selectRow(page, 'grdMessages', '2');
  await click(page, '#btnResend');
  assert.match(await page.textContent('#qstConfirm_text'), /zweimal erreichen/);
  await checkScreens(page, 'queue-page-question');
  await click(page, '#qstConfirm_no');

  await selectRow(page, 'grdMessages', '3');
  await click(page, '#btnCancel');
  assert.equal(await page.textContent('#qstConfirm_text'),
    'SMS Nr. 3 an +4930333 abbrechen? Sie wird dann nicht gesendet.');
  await click(page, '#qstConfirm_yes');
  assert.equal((await output(page)).text, 'SMS Nr. 3 an +4930333 wurde abgebrochen.');
  rows = await gridRows(page, 'grdMessages');
  assert.ok(!rows.some((r) => r[0] === '3'), 'a cancelled message leaves the list');

  await selectRow(page, 'grdDeadLetters', '7');
  await click(page, '#btnRedeliver');
  assert.equal((await output(page)).text, 'Ereignis Nr. 7 wird erneut zugestellt.');
  assert.deepEqual(dialogs, []);
  await checkScreens(page, 'queue-page-done');
  await context.close();
});

test('the text browser reaches the queue page from the main page', async () => {
  const main = await textBrowserLogOn();
  assert.ok(w3mDump(main).includes('Warteschlange'));
  const queue = w3mDump(await textBrowserPress(main, 'MainForm32', 'lnkQueue'), 'queue-w3m');
  assert.match(queue, /Wartende und nicht gesendete SMS/);
  assert.match(queue, /Nicht zugestellte Webhook-Ereignisse/);
});
