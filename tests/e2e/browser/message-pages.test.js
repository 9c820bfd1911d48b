// The send page and the two message lists as a browser sees them. Started by the e2e test
// AdminPagesBrowserTest, which prepares the messages named here and checks the database once
// the gateway has stopped.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  modemLine, stoppedLine, green, red, startBrowser, stopBrowser, shoot, checkScreens,
  waitForModemLine, simulator, openPage, click, messageBox,
} = require('./support');

const markupText = '<script>window.__pwned=1</script><img src=x onerror="window.__pwned=2">';
const timeOutcome = /^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d UTC\| /;
// A text of 100 UTF-16 units outside the GSM alphabet: two SMS in UCS2.
const unicodeText = 'Привет, „Anna“ – 😀 '.repeat(5).slice(0, 100);

before(startBrowser);
after(stopBrowser);

async function gridRows(page) {
  return page.$$eval('#grdMessages tr', (rows) => rows
    .filter((row) => row.querySelector('td'))
    .map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent.trim())));
}

async function position(page) {
  return page.textContent('.wc-grid-position');
}

async function navigate(page, button) {
  await click(page, `input[name="dbnavMessages$${button}"]`);
}

// Makes the shown row with that ID the current one.
async function selectRow(page, id) {
  const link = await page.$(`xpath=//table[@id="grdMessages"]//tr[td[1]/a[text()="${id}"]]/td[1]/a`);
  assert.ok(link, `row ${id} is shown`);
  await submitting(page, () => link.click());
}

async function currentRow(page) {
  return page.$$eval('#grdMessages tr.wc-grid-current td', (cells) => cells.map((c) => c.textContent));
}

async function submitting(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
}

// Answers the navigator's question after checking its text.
async function answer(page, question, yes) {
  assert.equal((await page.textContent('.wc-question')).trim(), question);
  await click(page, `input[name="dbnavMessages$${yes ? 'yes' : 'no'}"]`);
}

// Leaves a list page by its close image and opens it again from the main page.
async function reopen(page, aButton) {
  await click(page, '#btnClose');
  assert.equal(await page.title(), 'Hauptseite');
  await click(page, aButton);
}

async function search(page, fields) {
  for (const [box, value] of Object.entries(fields)) {
    await page.fill(box, value);
  }
  await click(page, '#btnSearch');
}

test('the send page counts as it is typed and sends any alphabet in parts', async () => {
  const { context, page } = await openPage('#btnSendSMS');
  assert.equal(await page.title(), 'SMS senden');
  assert.equal(await page.textContent('#lblTopFormInfo'), 'Senden von SMS');
  assert.equal(await page.textContent('#lblSMSReceiver'), 'Empfänger:');
  assert.equal(await page.textContent('#lblSMSMessage'), 'Nachrichtentext:');
  assert.equal(await page.getAttribute('#btnSendSMS', 'title'), 'SMS jetzt senden');
  assert.equal(await page.getAttribute('#btnClose', 'title'), 'Diese Ansicht schließen');
  assert.equal(await page.getAttribute('#edtSMSReceiver', 'inputmode'), 'tel');
  assert.equal(await page.textContent('#lblOutput'), '');
  assert.equal(await page.textContent('#lblSMSLength'), '0 Zeichen, 1 SMS');
  await checkScreens(page, 'send');

  // The line below the box follows the typing: a line break is CR LF, 7-bit or UCS2.
  const counts = [
    ['x'.repeat(160), '160 Zeichen, 1 SMS'],
    ['x'.repeat(79) + '\n' + 'x'.repeat(79), '160 Zeichen, 1 SMS'],
    ['x'.repeat(161), '161 Zeichen, 2 SMS'],
    ['€'.repeat(81), '81 Zeichen, 2 SMS'],
    ['Привет', '6 Zeichen, 1 SMS (Unicode)'],
    ['😀'.repeat(35), '35 Zeichen, 1 SMS (Unicode)'],
    ['😀'.repeat(36), '36 Zeichen, 2 SMS (Unicode)'],
    ['x'.repeat(919), '919 Zeichen, 7 SMS \u2013 zu lang, erlaubt sind höchstens 6 SMS'],
  ];
  for (const [text, shown] of counts) {
    await page.fill('#mmoSMSMessage', text);
    assert.equal(await page.textContent('#lblSMSLength'), shown, text.slice(0, 20));
  }

  await click(page, '#btnSendSMS');
  assert.equal(await messageBox(page), 'Bitte geben Sie einen Empfänger an.');
  await page.fill('#edtSMSReceiver', 'abc');
  await click(page, '#btnSendSMS');
  assert.equal(await messageBox(page), 'Der Empfänger "abc" ist keine Telefonnummer. Bitte geben '
    + 'Sie die Nummer in Ziffern an, am Anfang auf Wunsch mit +, zum Beispiel +4917612345678.');
  await page.fill('#edtSMSReceiver', '+4917612345');
  await click(page, '#btnSendSMS');
  await shoot(page, 'send-too-long');
  assert.equal(await messageBox(page), 'Der Text ist zu lang: er braucht 7 SMS, erlaubt sind '
    + 'höchstens 6. Bitte kürzen Sie ihn.');
  assert.equal(await page.textContent('#lblOutput'), '');

  // 160 characters are one SMS, without a line break at their end.
  await page.fill('#mmoSMSMessage', 'x'.repeat(160));
  await click(page, '#btnSendSMS');
  assert.match(await page.textContent('#lblOutput'), timeOutcome);
  assert.match(await page.textContent('#lblOutput'), /\| SMS wurde erfolgreich gesendet\.$/);
  assert.equal(await page.$eval('#lblOutput', (e) => getComputedStyle(e).color), green);
  assert.equal(await page.inputValue('#edtSMSReceiver'), '+4917612345');
  assert.equal(await page.inputValue('#mmoSMSMessage'), 'x'.repeat(160));
  // The modem got the number in international form (type 91, digits in swapped pairs), one
  // unit without a header asking for a status report with a validity of a day (first octet
  // 31, "A7"), and 160 septets ("A0").
  assert.match(simulator('last-pdu'), /^OK 0031000A9194711632540000A7A0/);

  // Cyrillic, quotes, a dash and emoji go in UCS2, in two parts.
  await page.fill('#mmoSMSMessage', unicodeText);
  assert.equal(await page.textContent('#lblSMSLength'),
    `${[...unicodeText].length} Zeichen, 2 SMS (Unicode)`);
  await click(page, '#btnSendSMS');
  assert.match(await page.textContent('#lblOutput'), /\| SMS wurde erfolgreich gesendet\.$/);
  // The last part: a header, UCS2 (data coding 08), part 2 of 2.
  assert.match(simulator('last-pdu'),
    /^OK 0071000A9194711632540008A7[0-9A-F]{2}050003[0-9A-F]{2}0202/);
  await checkScreens(page, 'send-sent');

  // A refused send clears the outcome of the send before.
  await page.fill('#edtSMSReceiver', '');
  await click(page, '#btnSendSMS');
  await messageBox(page);
  assert.equal(await page.textContent('#lblOutput'), '');
  await context.close();
});

test('sending while the modem is stopped says why it failed', async () => {
  const { context, page } = await openPage('#lnkStopSerialModem');
  assert.equal(await page.textContent('#lblModemStateInfo'), stoppedLine);
  await click(page, '#btnSendSMS');
  await page.fill('#edtSMSReceiver', '4917612345');
  await page.fill('#mmoSMSMessage', 'Hallo');
  await click(page, '#btnSendSMS');
  const outcome = await page.textContent('#lblOutput');
  assert.match(outcome, timeOutcome);
  assert.match(outcome, /\| SMS konnte nicht gesendet werden\. Das Modem ist nicht aktiv\. Bitte /);
  assert.equal(await page.$eval('#lblOutput', (e) => getComputedStyle(e).color), red);
  await checkScreens(page, 'send-failed');
  await click(page, '#btnClose');
  await click(page, '#lnkStartSerialModem');
  assert.equal(await waitForModemLine(page, modemLine), modemLine);
  await context.close();
});

test('the received list shows the newest first, its texts literally, by window', async () => {
  const { context, page, dialogs } = await openPage('#btnReceivedSMS');
  assert.equal(await page.title(), 'Empfangene SMS');
  assert.equal(await page.textContent('#lblTopFormInfo'), 'Empfangene SMS');
  assert.equal(await page.textContent('#grdMessages caption'), 'Empfangene Nachrichten (SMS)');
  assert.deepEqual(await page.$$eval('#grdMessages th', (cells) => cells.map((c) => c.textContent)),
    ['ID', 'Sender', 'Typ', 'Datum', 'Text']);
  let rows = await gridRows(page);
  assert.equal(rows.length, 20);
  assert.deepEqual(rows[0], ['45', '49171045', 'Eingang', '11.12.2026 10:45:00', 'Nachricht 45']);
  assert.equal(await position(page), 'Datensätze 1 bis 20 von 45');
  await checkScreens(page, 'received');

  await click(page, '.wc-grid-pager a[data-param="page:next"]');
  assert.equal(await position(page), 'Datensätze 21 bis 40 von 45');
  await navigate(page, 'last');
  assert.equal(await position(page), 'Datensätze 41 bis 45 von 45');
  rows = await gridRows(page);
  assert.deepEqual(rows[4], ['1', '<b>4917</b>', 'Eingang', '11.12.2026 09:00:00', markupText]);
  assert.equal(await page.$('#grdMessages img'), null);
  assert.equal(await page.$('#grdMessages b'), null);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(dialogs, []);
  assert.deepEqual(await currentRow(page), ['1', '<b>4917</b>', 'Eingang', '11.12.2026 09:00:00',
    markupText]);
  await navigate(page, 'first');
  assert.equal(await position(page), 'Datensätze 1 bis 20 von 45');
  await context.close();
});

test('the lists are searched by number, text and days, in the order chosen', async () => {
  const { context, page } = await openPage('#btnReceivedSMS');
  await search(page, { '#edtSearchNumber': '+49 17 10 0' });
  assert.deepEqual((await gridRows(page)).map((row) => row[0]),
    ['9', '8', '7', '6', '5', '4', '3', '2']);
  await search(page, { '#edtSearchNumber': '', '#edtSearchText': 'nachricht 4' });
  assert.deepEqual((await gridRows(page)).map((row) => row[0]),
    ['45', '44', '43', '42', '41', '40', '4']);
  await submitting(page, () => page.selectOption('#cbbOrder', { label: 'Älteste zuerst' }));
  assert.deepEqual((await gridRows(page)).map((row) => row[0]),
    ['4', '40', '41', '42', '43', '44', '45']);
  await search(page, { '#edtSearchText': '', '#edtSearchFrom': '11.12.2026',
    '#edtSearchTo': '11.12.2026' });
  assert.equal(await position(page), 'Datensätze 1 bis 20 von 45');
  await search(page, { '#edtSearchFrom': '12.12.2026', '#edtSearchTo': '' });
  assert.equal(await position(page), 'Keine Datensätze');
  await checkScreens(page, 'received-search');
  await search(page, { '#edtSearchFrom': '31.02.2026' });
  assert.equal(await messageBox(page), 'Das Datum "31.02.2026" ist kein gültiger Tag; bitte geben '
    + 'Sie ihn als TT.MM.JJJJ an, zum Beispiel 24.12.2026.');
  await click(page, '#btnSearchReset');
  assert.equal(await page.inputValue('#edtSearchFrom'), '');
  assert.equal(await position(page), 'Datensätze 1 bis 20 von 45');
  await context.close();
});

test('an SMS received while the list is open shows after reopening it', async () => {
  const { context, page } = await openPage('#btnReceivedSMS');
  simulator('deliver +4917999888 Neu angekommen');
  // Another administrator's fresh list shows it once the gateway has stored it.
  const other = await openPage('#btnReceivedSMS');
  for (let i = 0; i < 60 && (await position(other.page)) !== 'Datensätze 1 bis 20 von 46'; ++i) {
    await other.page.waitForTimeout(250);
    await reopen(other.page, '#btnReceivedSMS');
    await page.reload(); // the first list's session stays alive meanwhile
  }
  assert.equal(await position(other.page), 'Datensätze 1 bis 20 von 46');
  await other.context.close();

  await navigate(page, 'refresh');
  assert.equal(await position(page), 'Datensätze 1 bis 20 von 45');
  await reopen(page, '#btnReceivedSMS');
  assert.equal(await position(page), 'Datensätze 1 bis 20 von 46');
  const newest = (await gridRows(page))[0];
  assert.deepEqual([newest[1], newest[2], newest[4]], ['4917999888', 'Eingang', 'Neu angekommen']);
  await context.close();
});

test('a row deleted with the navigator is gone for others once the page is closed', async () => {
  const { context, page } = await openPage('#btnReceivedSMS');
  await search(page, { '#edtSearchNumber': '49171002' });
  await selectRow(page, '2');
  await navigate(page, 'delete');
  await checkScreens(page, 'received-delete-question');
  await answer(page, 'Are you sure you want to delete this record?', false);
  assert.equal(await position(page), 'Datensätze 1 bis 1 von 1');
  await navigate(page, 'delete');
  await answer(page, 'Are you sure you want to delete this record?', true);
  assert.equal(await position(page), 'Keine Datensätze');

  // Another session sees the row until the page is closed, and cannot take it meanwhile.
  const other = await openPage('#btnReceivedSMS');
  await search(other.page, { '#edtSearchNumber': '49171002' });
  await selectRow(other.page, '2');
  await navigate(other.page, 'delete');
  await answer(other.page, 'Are you sure you want to delete this record?', true);
  assert.match(await messageBox(other.page), /^Der Datensatz konnte nicht gelöscht werden: eine andere Sitzung bearbeitet ihn gerade oder hat ihn geändert, seit diese Liste geöffnet wurde\. Bitte schließen Sie die Liste, öffnen Sie sie neu und versuchen Sie es dann noch einmal\. Es wurde nichts gespeichert\.$/);
  await click(page, '#btnClose'); // the first page commits
  await reopen(other.page, '#btnReceivedSMS');
  await search(other.page, { '#edtSearchNumber': '49171002' });
  assert.equal(await position(other.page), 'Keine Datensätze');
  await other.context.close();
  await context.close();
});

test('values typed into the grid are checked, and only what changed is written', async () => {
  const { context, page } = await openPage('#btnReceivedSMS');
  await search(page, { '#edtSearchNumber': '49171003' });
  await selectRow(page, '3');
  await navigate(page, 'edit');
  assert.equal(await page.inputValue('input[name="grdMessages$ID"]'), '3');
  await page.fill('input[name="grdMessages$ID"]', '12a');
  await navigate(page, 'post');
  await answer(page, 'Are you sure you want to update this record?', true);
  assert.match(await page.textContent('#webmessagetext'),
    /^Der Wert „12a“ passt nicht in die Spalte „ID“: erwartet wird eine ganze Zahl/);
  await checkScreens(page, 'received-value-refused');
  await page.click('#webmessageok');
  await page.fill('input[name="grdMessages$ID"]', '3');
  await page.fill('input[name="grdMessages$message_date"]', '31.02.2026 10:00');
  await navigate(page, 'post');
  await answer(page, 'Are you sure you want to update this record?', true);
  assert.match(await messageBox(page), /passt nicht in die Spalte „Datum“/);
  await navigate(page, 'cancel');
  await answer(page, 'Are you sure you want to cancel your changes to this record?', true);
  assert.deepEqual((await gridRows(page))[0].slice(0, 4),
    ['3', '49171003', 'Eingang', '11.12.2026 10:03:00']);

  // The text is edited in a box of several lines.
  await navigate(page, 'edit');
  assert.equal(await page.$eval('[name="grdMessages$SMSText"]', (e) => e.tagName), 'TEXTAREA');
  await page.fill('[name="grdMessages$SMSText"]', 'Geändert');
  await navigate(page, 'post');
  await answer(page, 'Are you sure you want to update this record?', true);
  assert.equal((await gridRows(page))[0][4], 'Geändert');

  // A row inserted without an ID takes the gateway's next key.
  await click(page, '#btnSearchReset');
  await navigate(page, 'insert');
  await page.fill('input[name="grdMessages$Originator"]', '4930999');
  await page.fill('[name="grdMessages$SMSText"]', 'Von Hand eingetragen');
  await navigate(page, 'post');
  await answer(page, 'Are you sure you want to update this record?', true);
  const current = await currentRow(page);
  assert.deepEqual([current[1], current[4]], ['4930999', 'Von Hand eingetragen']);
  assert.ok(Number(current[0]) > 46, `the key ${current[0]} comes from the generator`);
  await click(page, '#btnClose');
  await context.close();
});

test('the sent list shows what was sent, with the state and error of each send', async () => {
  const { context, page } = await openPage('#btnSentSMS');
  assert.equal(await page.title(), 'Gesendete SMS');
  assert.equal(await page.textContent('#grdMessages caption'), 'Gesendete SMS');
  assert.deepEqual(await page.$$eval('#grdMessages th', (cells) => cells.map((c) => c.textContent)),
    ['ID', 'Empfänger', 'Typ', 'Datum (UTC)', 'Status', 'Fehler', 'Text']);
  const rows = await gridRows(page);
  // Newest first: the two sends of the page, then the rows the test prepared. The page's sends
  // went through the outgoing queue, which stores the number as "/sendsms" does (without its
  // "+"); the network's status report may have made them delivered already.
  assert.deepEqual([rows[0][1], rows[0][2], rows[0][6]],
    ['4917612345', 'Ausgang', unicodeText.trim()]);
  assert.deepEqual([rows[1][1], rows[1][6]], ['4917612345', 'x'.repeat(160)]);
  for (const row of rows.slice(0, 2)) {
    assert.ok(['gesendet', 'zugestellt'].includes(row[4]), `state ${row[4]}`);
  }
  const prepared = rows.slice(-3);
  assert.deepEqual(prepared[0], ['3', '4930456', 'Ausgang', '10.12.2026 09:00:00', 'gesendet', '',
    'Zeile eins\nZeile zwei']);
  assert.deepEqual(prepared[1], ['2', '4930999', 'Ausgang', '10.12.2026 08:30:00',
    'fehlgeschlagen', '38', 'Nicht zustellbar']);
  assert.deepEqual(prepared[2], ['1', '4930123', 'Ausgang', '10.12.2026 08:00:00', 'gesendet', '',
    'Erste Antwort']);
  await checkScreens(page, 'sent');

  // A change of the recipient leaves the lines of the text as they are.
  await selectRow(page, '3');
  await navigate(page, 'edit');
  assert.equal(await page.inputValue('[name="grdMessages$SMSText"]'), 'Zeile eins\nZeile zwei');
  await page.fill('input[name="grdMessages$Recipient"]', '4930457');
  await navigate(page, 'post');
  await answer(page, 'Are you sure you want to update this record?', true);
  await click(page, '#btnClose');
  await context.close();
});
