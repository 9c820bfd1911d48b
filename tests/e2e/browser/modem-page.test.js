// The modem on the main page as a browser sees it: its state in words, what it offers, a USSD
// request, and a modem that is unplugged and comes back. Started by the e2e test
// AdminPagesBrowserTest, which runs the gateway with the simulator.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  modemLine, stoppedLine, startBrowser, stopBrowser, openSession, shoot, submitting, logOn,
  waitForModemLine, simulator, red,
} = require('./support');

before(startBrowser);
after(stopBrowser);

// Reloads until the state line reads aText.
async function waitForState(page, aText) {
  const deadline = performance.now() + 60000;
  for (;;) {
    const text = await page.textContent('#lblModemState');
    if (text === aText || performance.now() > deadline) {
      return text;
    }
    await page.waitForTimeout(300);
    await page.reload();
  }
}

test('the modem\'s state, its choices and a USSD request on the main page', async () => {
  const { context, page } = await openSession();
  await logOn(page, 'admin', 'admin');
  assert.equal(await page.title(), 'Hauptseite');
  assert.equal(await waitForModemLine(page, modemLine), modemLine);
  assert.equal(await page.textContent('#lblModemState'), 'Zustand: bereit');
  assert.match(await page.textContent('#lblModemCapabilities'),
    /^Speicher MT · Benachrichtigung AT\+CNMI=2,1,0,2,0 · Zustellberichte \+CDSI · /);

  await page.fill('#edtUSSDCode', '*100#');
  await submitting(page, () => page.click('#btnSendUSSD'));
  assert.equal(await page.textContent('#lblUSSDAnswer'), 'Antwort: Guthaben: 12,34 EUR');
  await shoot(page, 'main-modem-ussd');

  await page.fill('#edtUSSDCode', 'AT+CFUN=0');
  await submitting(page, () => page.click('#btnSendUSSD'));
  assert.equal(await page.textContent('#lblUSSDAnswer'),
    'Bitte einen USSD-Code eingeben, zum Beispiel *100#.');

  // Unplugged: no longer "aktiv", the state says what happens.
  assert.equal(simulator('unplug'), 'OK');
  assert.equal(await waitForState(page, 'Zustand: Verbindung verloren – neuer Versuch in 3 s'),
    'Zustand: Verbindung verloren – neuer Versuch in 3 s');
  assert.equal(await page.textContent('#lblModemStateInfo'), stoppedLine);
  assert.equal(await page.$eval('#lblModemStateInfo', (e) => getComputedStyle(e).color), red);
  await shoot(page, 'main-modem-lost');
  assert.equal(simulator('replug'), 'OK');
  assert.equal(await waitForState(page, 'Zustand: bereit'), 'Zustand: bereit');
  assert.equal(await page.textContent('#lblModemStateInfo'), modemLine);

  await submitting(page, () => page.click('#lnkStopSerialModem'));
  assert.equal(await page.textContent('#lblModemState'), 'Zustand: gestoppt');
  await submitting(page, () => page.click('#lnkStartSerialModem'));
  assert.equal(await waitForModemLine(page, modemLine), modemLine);
  await context.close();
});
