// The JSON API's settings of an account on the accounts page: webhook address and secret,
// send limits, the SMPP switch, tokens made (shown once) and revoked. Started by the e2e test
// AdminPagesBrowserTest, which checks the database once the gateway has stopped.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  white, baseUrl, startBrowser, stopBrowser, checkScreens, openPage, click, output,
} = require('./support');

before(startBrowser);
after(stopBrowser);

async function selectAccount(page, name) {
  const names = await page.$$eval('#lbAccounts option',
    (options) => options.map((o) => o.textContent.split(' \u2013 ')[0]));
  const index = names.indexOf(name);
  assert.ok(index >= 0, `${name} is listed`);
  await Promise.all([page.waitForEvent('load'), page.selectOption('#lbAccounts', { index })]);
}

async function api(path, token, method = 'GET') {
  const response = await fetch(`${baseUrl}/api/v1${path}`,
    { method, headers: { Authorization: `Bearer ${token}` } });
  return { status: response.status, json: response.status === 200 ? await response.json() : null };
}

test('an account gets its webhook, its limits, the SMPP port and a token, and the token is revoked', async () => {
  const { context, page, dialogs } = await openPage('#btnAccounts');
  await selectAccount(page, 'anna');
  assert.equal(await page.textContent('#lblWebhookState'), 'kein Webhook eingerichtet');
  assert.equal(await page.inputValue('#edtPerMinute'), '0');

  await page.fill('#edtWebhookURL', 'ftp://127.0.0.1/hook');
  await click(page, '#btnSaveWebhook');
  assert.match((await output(page)).text, /vollständige http- oder https-Adresse/);
  await page.fill('#edtWebhookURL', 'http://127.0.0.1:9/hook');
  await click(page, '#btnSaveWebhook');
  assert.equal((await output(page)).text, 'Der Webhook wurde gespeichert.');
  // The secret has the one form the API makes too.
  assert.match(await page.textContent('#lblShownOnce'), /nur jetzt sichtbar.*: whsec_[0-9a-f]{32}$/);
  assert.equal(await page.textContent('#lblWebhookState'),
    'eingerichtet, Ereignisse gehen an http://127.0.0.1:9/hook');
  assert.equal(await page.textContent('#lblWebhookDelivery'),
    'Noch kein Zustellversuch; kein Ereignis wartet.');
  await page.reload();
  assert.equal(await page.textContent('#lblShownOnce'), '', 'the secret is shown once');

  await page.fill('#edtPerMinute', 'viele');
  await click(page, '#btnSaveLimits');
  assert.match((await output(page)).text, /^Limits sind ganze Zahlen/);
  await page.fill('#edtPerMinute', '5');
  await page.fill('#edtPerDay', '100');
  await click(page, '#btnSaveLimits');
  assert.equal((await output(page)).text, 'Die Limits wurden gespeichert: 5 je Minute, 100 je Tag.');

  // The SMPP port: not allowed until ticked and saved; kept over a reload and a new load.
  assert.equal(await page.isChecked('#cbSMPPAllowed'), false);
  await page.check('#cbSMPPAllowed');
  await click(page, '#btnSaveSMPP');
  assert.deepEqual(await output(page),
    { text: 'Das Konto darf sich jetzt über den SMPP-Port anmelden.', color: white });
  await page.reload();
  assert.ok(await page.isChecked('#cbSMPPAllowed'));
  await selectAccount(page, 'admin');
  assert.equal(await page.isChecked('#cbSMPPAllowed'), false, 'another account is not allowed');
  await selectAccount(page, 'anna');
  assert.ok(await page.isChecked('#cbSMPPAllowed'));

  // Transactional messages: not allowed until ticked and saved.
  assert.equal(await page.isChecked('#cbTransactional'), false);
  await page.check('#cbTransactional');
  await click(page, '#btnSaveTransactional');
  assert.deepEqual(await output(page),
    { text: 'Das Konto darf SMS jetzt als transaktional kennzeichnen.', color: white });
  await selectAccount(page, 'admin');
  assert.equal(await page.isChecked('#cbTransactional'), false, 'another account is not allowed');
  await selectAccount(page, 'anna');
  assert.ok(await page.isChecked('#cbTransactional'));

  await page.fill('#edtTokenLabel', '<b>Lager</b>');
  await click(page, '#btnCreateToken');
  const shown = await page.textContent('#lblShownOnce');
  const token = shown.substring(shown.lastIndexOf(' ') + 1);
  assert.match(shown, /^Neues Token \(nur jetzt sichtbar, bitte notieren\): /);
  assert.match(await page.textContent('#lbTokens option'), /„<b>Lager<\/b>“, erstellt .* nie benutzt/);
  await checkScreens(page, 'accounts-api');
  // The token works for the account: the API tells its webhook.
  const webhook = await api('/webhook', token);
  assert.equal(webhook.status, 200);
  assert.equal(webhook.json.url, 'http://127.0.0.1:9/hook');

  await page.selectOption('#lbTokens', { index: 0 });
  await click(page, '#btnRevokeToken');
  assert.match(await page.textContent('#qstConfirm_text'), /widerrufen\? Wer es benutzt, wird abgewiesen\./);
  await click(page, '#qstConfirm_yes');
  assert.match((await output(page)).text, /^Das Token Nr\. \d+ wurde widerrufen\.$/);
  assert.equal(await page.$$eval('#lbTokens option', (o) => o.length), 0);
  assert.equal((await api('/webhook', token)).status, 401);
  assert.deepEqual(dialogs, []);
  await context.close();
});
