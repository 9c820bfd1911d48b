// The main page's dashboard as a browser sees it: the modem's card in its states (ready,
// unplugged, stopped), refreshed by its script without a reload, the chart of the last 24
// hours, and the text browser's variant. Started by the e2e test AdminPagesBrowserTest, which
// runs the gateway with the simulator and a day of sent and received SMS.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  startBrowser, stopBrowser, openSession, checkScreens, submitting, logOn, simulator, shoot,
  textBrowserLogOn, w3mDump, phone, desktop,
} = require('./support');

before(startBrowser);
after(stopBrowser);

const stateOf = (page) => page.textContent('.modemcard .state');

// Waits (without reloading: the page's script refreshes it) until the card's state is aText.
async function waitForCardState(page, aText, aReload = false) {
  const deadline = performance.now() + 60000;
  for (;;) {
    const text = await stateOf(page);
    if (text === aText || performance.now() > deadline) {
      return text;
    }
    await page.waitForTimeout(500);
    if (aReload) {
      await page.reload();
    }
  }
}

// Reloads until the card's text matches aPattern (at most a minute); returns the text.
async function waitForCardText(page, aPattern) {
  const deadline = performance.now() + 60000;
  for (;;) {
    const text = await page.textContent('.modemcard');
    if (aPattern.test(text) || performance.now() > deadline) {
      return text;
    }
    await page.waitForTimeout(500);
    await page.reload();
  }
}

test('the dashboard shows the modem in true words and the day in a chart', async () => {
  const { context, page, dialogs } = await openSession();
  await logOn(page, 'admin', 'admin');
  assert.equal(await page.title(), 'Hauptseite');
  assert.equal(await waitForCardState(page, 'bereit', true), 'bereit');
  assert.equal(await page.textContent('.modemcard .modemname'), 'Modem 1 (COM3)');
  const card = await page.textContent('.modemcard');
  assert.match(card, /Brevant GX-7, Seriennummer 4711/);
  assert.match(card, /-?\d+ dBm|nicht bekannt/);
  assert.match(card, /Letzter Fehler/);
  // The network line names the operator once the polling cycle has asked for it.
  assert.match(await waitForCardText(page, /Parlino Net/),
    /Netzangemeldet im Heimnetz – Parlino Net/);
  assert.match(await page.textContent('.gatewayline'), /Warteschlange\d+ wartend, \d+ im Versand/);
  // The database's size and the room on the disk of the logs and the message folders.
  const gatewayLine = await page.textContent('.gatewayline');
  assert.match(gatewayLine, /Datenbank\d+(,\d)? [KMGT]?B/);
  assert.match(gatewayLine,
    /Freier Speicher\d+ % von \d+(,\d)? [KMGT]?B \(Protokolle, empfangene SMS, gesendete SMS\)/);
  // The described lines stay beside it.
  assert.equal(await page.textContent('#lblModemStateInfo'), 'Modem aktiv: COM3, Brevant - GX-7 - 4711');

  // The chart is drawn on the server: an SVG with a bar per count, a legend with the sums.
  const chart = await page.$('#mkActivity svg.activitychart');
  assert.ok(chart, 'the chart is there');
  assert.equal(await page.$$eval('#mkActivity svg rect', (r) => r.length), 4);
  assert.match(await page.textContent('#mkActivity .chartlegend'),
    /gesendet: 3.*zugestellt: 1.*fehlgeschlagen: 1.*empfangen: 2/);
  await checkScreens(page, 'dashboard-ready');
  // On a phone the chart shrinks to under half its size; its numbers stay readable.
  await page.setViewportSize(phone);
  for (const label of ['.axislabel', '.hourlabel']) {
    const height = await page.$eval(`#mkActivity svg ${label}`,
      (e) => e.getBoundingClientRect().height);
    assert.ok(height >= 10, `the chart's ${label} is ${height} px high at 390 px`);
  }
  await page.setViewportSize(desktop);

  // Unplugged: the card changes by itself within the refresh, no reload needed.
  assert.equal(simulator('unplug'), 'OK');
  assert.equal(await waitForCardState(page, 'Verbindung verloren – neuer Versuch in 3 s'),
    'Verbindung verloren – neuer Versuch in 3 s');
  assert.equal(await page.$eval('.modemcard .state', (e) => e.className), 'state statebad');
  await checkScreens(page, 'dashboard-unplugged');
  assert.equal(simulator('replug'), 'OK');
  assert.equal(await waitForCardState(page, 'bereit', true), 'bereit');

  await submitting(page, () => page.click('#lnkStopSerialModem'));
  assert.equal(await stateOf(page), 'gestoppt');
  await shoot(page, 'dashboard-stopped-1280');
  await submitting(page, () => page.click('#lnkStartSerialModem'));
  assert.equal(await waitForCardState(page, 'bereit', true), 'bereit');
  assert.deepEqual(dialogs, []);
  await context.close();
});

test('the text browser sees the modems and the day\'s sums', async () => {
  const main = w3mDump(await textBrowserLogOn(), 'dashboard-w3m');
  for (const text of ['Modem 1 (COM3)', 'Zustand: bereit', 'Signal:', 'Warteschlange:',
    'Datenbank:', 'Freier Speicher (Protokolle, empfangene SMS, gesendete SMS):',
    'Letzte 24 Stunden: 3 gesendet, 1 zugestellt, 1 fehlgeschlagen, 2 empfangen']) {
    assert.ok(main.includes(text), `"${text}" in\n${main}`);
  }
});
