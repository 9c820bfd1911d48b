// How page sessions end, as a browser sees it. Started by the e2e test AdminPagesBrowserTest
// with a short session time-out.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  baseUrl, startBrowser, stopBrowser, remember, openSession, checkScreens, submitting, logOn,
  click,
} = require('./support');

const sessionTimeoutMs = Number(process.env.PARLINO_SESSION_TIMEOUT_MS || 6000);

before(startBrowser);
after(stopBrowser);

test('a token of no live session gets the timed-out page', async () => {
  const { context, page } = await openSession();
  const own = remember(page);
  const forged = own.split('').reverse().join('');
  await page.goto(`${baseUrl}/EXEC/${forged}`);
  assert.equal(await page.title(), 'Sitzung abgelaufen');
  await context.close();
});

test('an idle session times out, the text typed is kept, the next request opens a new one',
  async () => {
  const { context, page } = await openSession();
  const first = remember(page);
  await logOn(page, 'admin', 'admin');
  await click(page, '#btnSendSMS');
  await page.fill('#edtSMSReceiver', '+4917612345');
  await page.fill('#mmoSMSMessage', 'Ein langer Entwurf\nmit <zwei> Zeilen');
  await page.waitForTimeout(sessionTimeoutMs + 3000);
  await submitting(page, () => page.click('#btnSendSMS'));
  assert.equal(await page.title(), 'Sitzung abgelaufen');
  assert.equal(await page.$eval('#webkept2', (e) => e.value),
    'Ein langer Entwurf\nmit <zwei> Zeilen');
  assert.equal(await page.$eval('#webkept1', (e) => e.value), '+4917612345');
  assert.equal(await page.textContent('#weblink'), 'Neu anmelden');
  await checkScreens(page, 'timed-out');
  await submitting(page, () => page.click('#weblink'));
  assert.equal(await page.title(), 'Anmeldung (Parlino)');
  const second = remember(page);
  assert.ok(second && second !== first, 'a new session with a new token');
  await context.close();
  });
