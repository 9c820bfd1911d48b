// The main page with two modems as a browser sees it: a card for each with its own start,
// stop and USSD request, the described lines for the first modem, and the gateway's line
// counting the modems that are ready. Started by the e2e test AdminPagesBrowserTest, which
// runs the gateway with two simulators (COM3 "GX-7", COM4 "GX-8" answering USSD with
// "Guthaben: 5,00 EUR").
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  startBrowser, stopBrowser, openSession, checkScreens, submitting, logOn, simulator,
  stoppedLine, modemLine,
} = require('./support');

before(startBrowser);
after(stopBrowser);

const cardState = (page, number) => page.textContent(`#rgnModem${number} .state`);
const readyLine = async (page) => {
  const line = await page.textContent('.gatewayline');
  return /Modems bereit(\d+ von \d+)/.exec(line)[1];
};

// Reloads until the card's state and the count of ready modems read as given (a minute at
// most); returns what they read then.
async function waitForCards(page, states, ready) {
  const deadline = performance.now() + 60000;
  for (;;) {
    const now = [];
    for (let i = 0; i < states.length; ++i) {
      now.push(await cardState(page, i + 1));
    }
    const count = await readyLine(page);
    if ((now.join('|') === states.join('|') && count === ready) || performance.now() > deadline) {
      return { states: now, ready: count };
    }
    await page.waitForTimeout(500);
    await page.reload();
  }
}

test('every modem\'s card starts, stops and asks USSD of its own modem', async () => {
  const { context, page, dialogs } = await openSession();
  await logOn(page, 'admin', 'admin');
  assert.equal(await page.title(), 'Hauptseite');
  assert.deepEqual(await waitForCards(page, ['bereit', 'bereit'], '2 von 2'),
    { states: ['bereit', 'bereit'], ready: '2 von 2' });
  assert.equal(await page.$$eval('.modemcard', (cards) => cards.length), 2);
  assert.equal(await page.textContent('#rgnModem2 .modemname'), 'Modem 2 (COM4)');
  assert.match(await page.textContent('#rgnModem2'), /Brevant GX-8/);
  for (const number of [1, 2]) {
    assert.equal(await page.getAttribute(`#lnkStartModem${number}`, 'aria-label'),
      `Modem ${number} starten`);
    assert.equal(await page.getAttribute(`#lnkStopModem${number}`, 'aria-label'),
      `Modem ${number} stoppen`);
  }
  await checkScreens(page, 'dashboard-two-modems');

  // The second modem's USSD goes to the second modem; the first card keeps its box empty.
  await page.fill('#edtUSSDCode2', '*101#');
  await submitting(page, () => page.click('#btnSendUSSD2'));
  assert.equal(await page.textContent('#lblUSSDAnswer2'), 'Antwort: Guthaben: 5,00 EUR');
  assert.equal(await page.textContent('#lblUSSDAnswer1'), '');
  await page.fill('#edtUSSDCode1', '*100#');
  await submitting(page, () => page.press('#edtUSSDCode1', 'Enter'));
  assert.equal(await page.textContent('#lblUSSDAnswer1'), 'Antwort: Guthaben: 12,34 EUR');

  // The second modem stopped and started by its card: the first one sends on.
  await submitting(page, () => page.click('#lnkStopModem2'));
  assert.deepEqual(await waitForCards(page, ['bereit', 'gestoppt'], '1 von 2'),
    { states: ['bereit', 'gestoppt'], ready: '1 von 2' });
  assert.equal(await page.textContent('#lblModemStateInfo'), modemLine);
  await submitting(page, () => page.click('#lnkStartModem2'));
  assert.deepEqual(await waitForCards(page, ['bereit', 'bereit'], '2 von 2'),
    { states: ['bereit', 'bereit'], ready: '2 von 2' });

  // The first modem lost: its card and the described lines say so, the gateway's line counts
  // the one that still sends.
  assert.equal(simulator('unplug'), 'OK');
  const lost = 'Verbindung verloren – neuer Versuch in 3 s';
  assert.deepEqual(await waitForCards(page, [lost, 'bereit'], '1 von 2'),
    { states: [lost, 'bereit'], ready: '1 von 2' });
  assert.equal(await page.textContent('#lblModemStateInfo'), stoppedLine);
  await checkScreens(page, 'dashboard-first-modem-lost');
  assert.equal(simulator('replug'), 'OK');
  assert.deepEqual(await waitForCards(page, ['bereit', 'bereit'], '2 von 2'),
    { states: ['bereit', 'bereit'], ready: '2 von 2' });
  assert.deepEqual(dialogs, []);
  await context.close();
});
