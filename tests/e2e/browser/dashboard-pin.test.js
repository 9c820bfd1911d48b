// The dashboard of a gateway whose SIM asks for a PIN it was not given. Started by the e2e
// test AdminPagesBrowserTest with a simulator that wants a PIN.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser, stopBrowser, openSession, checkScreens, logOn } = require('./support');

before(startBrowser);
after(stopBrowser);

test('a SIM that wants its PIN is shown as locked', async () => {
  const { context, page } = await openSession();
  await logOn(page, 'admin', 'admin');
  assert.equal(await page.textContent('.modemcard .state'), 'PIN gesperrt');
  assert.equal(await page.textContent('#lblModemStateInfo'), 'Das Modem (seriell) ist NICHT aktiv!');
  await checkScreens(page, 'dashboard-pin');
  await context.close();
});
