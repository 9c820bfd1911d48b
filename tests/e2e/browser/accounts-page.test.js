// The accounts page as a browser sees it. Started by the e2e test AdminPagesBrowserTest, which
// prepares the accounts named here and checks the database once the gateway has stopped.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  white, redOnDark, startBrowser, stopBrowser, openSession, shoot, checkScreens, logOn,
  openPage, click, output,
} = require('./support');

before(startBrowser);
after(stopBrowser);

// The entries of the list: "name – type, state".
async function accountEntries(page) {
  return page.$$eval('#lbAccounts option', (options) => options.map((o) => o.textContent));
}

async function accountNames(page) {
  return (await accountEntries(page)).map((entry) => entry.split(' \u2013 ')[0]);
}

async function selectAccount(page, name) {
  const index = (await accountNames(page)).indexOf(name);
  assert.ok(index >= 0, `${name} is listed`);
  await Promise.all([page.waitForEvent('load'), page.selectOption('#lbAccounts', { index })]);
}

async function selectedType(page) {
  return page.$eval('#cbbAccountType', (s) => s.options[s.selectedIndex].textContent);
}

async function patterns(page, list) {
  return page.$$eval(`${list} option`, (options) => options.map((o) => o.textContent));
}

test('the accounts page lists accounts with type and state, filters and loads them', async () => {
  const { context, page } = await openPage('#btnAccounts');
  assert.equal(await page.title(), 'Nutzerkonten');
  assert.deepEqual(await output(page), { text: '-------', color: white });
  assert.equal(await page.getAttribute('#btnAddAccount', 'title'), 'Ein neues Konto hinzufügen');
  assert.equal(await page.getAttribute('#btnDeleteAccount', 'title'),
    'Das ausgewählte Konto löschen');
  assert.equal(await page.getAttribute('#btnCommitAccount', 'title'),
    'Änderungen am aktuellen Konto übernehmen');
  assert.equal(await page.textContent('#lblUserData'), 'Nutzerdaten');
  assert.ok(await page.isChecked('#cbAccountActive'));
  assert.deepEqual((await accountEntries(page)).sort(), [
    'Admin \u2013 senden und empfangen, aktiv', 'admin \u2013 Administration, aktiv',
    'anna \u2013 senden, aktiv', 'befristet \u2013 empfangen, inaktiv',
    'pflege \u2013 Administration, aktiv']);

  await page.fill('#edtTextfilter', 'adm');
  await click(page, '#btnFilter');
  assert.deepEqual(await accountNames(page), ['admin']);
  await page.fill('#edtTextfilter', '');
  await click(page, '#btnFilter');
  assert.equal((await accountNames(page)).length, 5);

  await selectAccount(page, 'befristet');
  assert.equal(await page.inputValue('#edtAccountName'), 'befristet');
  assert.equal(await page.textContent('#lblAccountID'), '50');
  assert.equal(await selectedType(page), 'SMS empfangen erlaubt');
  assert.equal(await page.inputValue('#edtAccountExtraID'), '77');
  assert.equal(await page.isChecked('#cbAccountActive'), false);
  assert.ok(await page.isChecked('#cbAccountUsesExpiring'));
  assert.match(await page.textContent('#cldAccountExpirationDate'), /März 2027/);
  assert.equal(await page.textContent('#cldAccountExpirationDate .wc-calendar-selected'), '15');
  // The stored hash never goes to the browser.
  const shown = await page.inputValue('#edtAccountPassword');
  assert.ok(shown.length > 0 && !/^[0-9a-f]{32}$/.test(shown));
  await checkScreens(page, 'accounts');

  // Committing without picking a day keeps the expiration date.
  await click(page, '#btnCommitAccount');
  assert.deepEqual(await output(page),
    { text: 'Das Konto "befristet" wurde geändert.', color: white });
  await shoot(page, 'accounts-committed');
  await selectAccount(page, 'anna');
  await selectAccount(page, 'befristet');
  assert.ok(await page.isChecked('#cbAccountUsesExpiring'));
  assert.equal(await page.textContent('#cldAccountExpirationDate .wc-calendar-selected'), '15');
  // Clearing the box removes it.
  await page.uncheck('#cbAccountUsesExpiring');
  await click(page, '#btnCommitAccount');
  await selectAccount(page, 'anna');
  await selectAccount(page, 'befristet');
  assert.equal(await page.isChecked('#cbAccountUsesExpiring'), false);
  assert.equal(await page.$('#cldAccountExpirationDate .wc-calendar-selected'), null);
  await context.close();
});

test('a loaded password is kept, a typed one replaces it', async () => {
  const { context, page } = await openPage('#btnAccounts');
  await selectAccount(page, 'pflege');
  await click(page, '#btnCommitAccount');
  assert.equal((await output(page)).text, 'Das Konto "pflege" wurde geändert.');
  const kept = await openSession();
  await logOn(kept.page, 'pflege', 'pflege1');
  assert.equal(await kept.page.title(), 'Hauptseite');
  await kept.context.close();

  await selectAccount(page, 'pflege');
  await page.fill('#edtAccountPassword', 'neu-geheim');
  await click(page, '#btnCommitAccount');
  assert.equal((await output(page)).text, 'Das Konto "pflege" wurde geändert.');
  const changed = await openSession();
  await logOn(changed.page, 'pflege', 'neu-geheim');
  assert.equal(await changed.page.title(), 'Hauptseite');
  await changed.context.close();
  await context.close();
});

test('adding checks name, password, type, extra number and the name in this order', async () => {
  const { context, page } = await openPage('#btnAccounts');
  const refused = async (text) => {
    await click(page, '#btnAddAccount');
    assert.deepEqual(await output(page), { text, color: redOnDark });
  };
  await refused('Bitte geben Sie einen Namen für das Konto an.');
  await page.fill('#edtAccountName', 'neu12');
  await refused('Bitte geben Sie eine Passwort für das Konto an.');
  await page.fill('#edtAccountPassword', 'start1');
  await refused('Bitte wählen Sie einen gültigen Typ für das Konto aus.');
  await page.selectOption('#cbbAccountType', { label: 'SMS senden erlaubt' });
  await page.fill('#edtAccountExtraID', '12a');
  await refused('Die zusätzliche Nummer muss eine Zahl sein. Der Wert "12a" ist keine Zahl.');
  await checkScreens(page, 'accounts-refused');
  await page.fill('#edtAccountExtraID', '');
  // Blanks around a name make no other name.
  await page.fill('#edtAccountName', '  admin ');
  await refused('Ein Konto mit dem Namen "admin" existiert bereits, ein weiteres kann nicht '
    + 'angelegt werden.');

  // Ticked without a day picked: no expiration date.
  await page.fill('#edtAccountName', ' neu12 ');
  await page.check('#cbAccountUsesExpiring');
  await click(page, '#btnAddAccount');
  assert.deepEqual(await output(page),
    { text: 'Es wurde ein neues Konto "neu12" angelegt.', color: white });
  assert.ok((await accountNames(page)).includes('neu12'));
  await selectAccount(page, 'neu12');
  assert.equal(await page.isChecked('#cbAccountUsesExpiring'), false);
  assert.equal(await page.inputValue('#edtAccountExtraID'), '0');
  assert.equal(await selectedType(page), 'SMS senden erlaubt');
  await context.close();
});

test('committing keeps account names unique', async () => {
  const { context, page } = await openPage('#btnAccounts');
  await click(page, '#btnCommitAccount');
  assert.deepEqual(await output(page),
    { text: 'Bitte wählen Sie ein Konto in der Liste aus.', color: redOnDark });
  await selectAccount(page, 'anna');
  await page.fill('#edtAccountName', 'annaNeu');
  await click(page, '#btnCommitAccount');
  assert.deepEqual(await output(page), {
    text: 'Ein Konto mit dem Namen "annaNeu" existiert NICHT, es kann also nicht aktualisiert '
      + 'werden.',
    color: redOnDark,
  });
  await page.fill('#edtAccountName', 'Admin');
  await click(page, '#btnCommitAccount');
  assert.deepEqual(await output(page), {
    text: 'Der Name „Admin“ gehört bereits zu einem anderen Konto; Kontonamen müssen eindeutig '
      + 'sein. Das Konto wurde nicht geändert.',
    color: redOnDark,
  });
  await shoot(page, 'accounts-name-taken');
  await click(page, '#btnFilter');
  const names = await accountNames(page);
  assert.equal(names.filter((n) => n === 'Admin').length, 1);
  assert.equal(names.filter((n) => n === 'anna').length, 1);
  await context.close();
});

test('an account gets its send and receive patterns on the page', async () => {
  const { context, page } = await openPage('#btnAccounts');
  assert.equal(await page.$('#rgnPatterns'), null, 'no account, no patterns');
  await selectAccount(page, 'anna');
  assert.equal(await page.textContent('#lblPatternsAccount'), 'des Kontos „anna“');
  assert.deepEqual(await patterns(page, '#lbSendPatterns'), []);
  await page.fill('#edtSendPattern', '+49 176');
  await Promise.all([page.waitForEvent('load'), page.press('#edtSendPattern', 'Enter')]);
  assert.deepEqual(await output(page),
    { text: 'Das Sende-Muster „+49176“ wurde hinzugefügt.', color: white });
  await page.fill('#edtReceivePattern', '0049');
  await click(page, '#btnAddReceivePattern');
  assert.match((await output(page)).text, /^Das Muster „0049“ beginnt mit 00/);
  await page.fill('#edtReceivePattern', '*');
  await click(page, '#btnAddReceivePattern');
  await page.fill('#edtSendPattern', '4930');
  await click(page, '#btnAddSendPattern');
  assert.deepEqual(await patterns(page, '#lbSendPatterns'), ['+49176', '4930']);
  assert.deepEqual(await patterns(page, '#lbReceivePatterns'), ['* (alle Nummern)']);
  await checkScreens(page, 'accounts-patterns');

  // Change one, remove another after the question.
  await Promise.all([page.waitForEvent('load'),
    page.selectOption('#lbSendPatterns', { label: '4930' })]);
  assert.equal(await page.inputValue('#edtSendPattern'), '4930');
  await page.fill('#edtSendPattern', '+4930');
  await click(page, '#btnChangeSendPattern');
  assert.equal((await output(page)).text, 'Das Sende-Muster „4930“ wurde in „+4930“ geändert.');
  await Promise.all([page.waitForEvent('load'),
    page.selectOption('#lbSendPatterns', { label: '+49176' })]);
  await click(page, '#btnRemoveSendPattern');
  assert.equal(await page.textContent('#qstConfirm_text'),
    'Wollen Sie das Sende-Muster „+49176“ wirklich entfernen?');
  await click(page, '#qstConfirm_yes');
  assert.deepEqual(await patterns(page, '#lbSendPatterns'), ['+4930']);
  await context.close();
});

test('deleting asks first and spares the logged-on account', async () => {
  const { context, page } = await openPage('#btnAccounts');
  await click(page, '#btnDeleteAccount');
  assert.deepEqual(await output(page),
    { text: 'Bitte wählen Sie ein Konto in der Liste aus.', color: redOnDark });
  assert.equal((await accountNames(page)).length, 6);
  await selectAccount(page, 'admin');
  await click(page, '#btnDeleteAccount');
  assert.deepEqual(await output(page), {
    text: 'Das Konto „admin“ ist das angemeldete Konto und kann nicht gelöscht werden.',
    color: redOnDark,
  });
  assert.equal(await page.$('#qstConfirm'), null);

  await selectAccount(page, 'Admin');
  await click(page, '#btnDeleteAccount');
  assert.equal(await page.textContent('#qstConfirm_text'),
    'Wollen Sie das Konto „Admin“ wirklich löschen?');
  // The question takes the keyboard: "Nein" has the focus.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'qstConfirm_no');
  await checkScreens(page, 'accounts-delete-question');
  await Promise.all([page.waitForEvent('load'), page.keyboard.press('Enter')]);
  assert.ok((await accountNames(page)).includes('Admin'));

  await selectAccount(page, 'anna');
  await click(page, '#btnDeleteAccount');
  await click(page, '#qstConfirm_yes');
  assert.deepEqual(await output(page),
    { text: 'Das Konto "anna (3)" wurde gelöscht.', color: white });
  assert.equal((await accountNames(page)).includes('anna'), false);
  assert.equal(await page.inputValue('#edtAccountName'), 'anna');
  await click(page, '#btnClose');
  assert.equal(await page.title(), 'Hauptseite');
  await context.close();
});
