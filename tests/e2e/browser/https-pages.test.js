// The administration pages over the HTTPS port, with HTTPSOnly on the plain port. Started by
// the e2e test HttpsGatewayTest with the HTTPS address as PARLINO_URL and the plain one as
// PARLINO_PLAIN_URL; the gateway's certificate comes from the test's own authority, which this
// browser does not know: its errors are ignored, what is checked is the page over TLS.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  baseUrl, startBrowser, stopBrowser, openSession, logOn, checkScreens,
} = require('./support');

const plainUrl = process.env.PARLINO_PLAIN_URL;
const httpsPort = process.env.PARLINO_HTTPS_PORT;

before(startBrowser);
after(stopBrowser);

test('an administrator logs on over TLS and sees the main page', async () => {
  assert.ok(baseUrl.startsWith('https://'), baseUrl);
  const { context, page, response } = await openSession({ ignoreHTTPSErrors: true });
  assert.equal(response.status(), 200);
  assert.ok(page.url().startsWith(`${baseUrl}/EXEC/`), page.url());
  assert.equal(await page.title(), 'Anmeldung (Parlino)');
  assert.equal(await page.evaluate(() => window.isSecureContext), true);
  await logOn(page, 'admin', 'admin');
  assert.equal(await page.title(), 'Hauptseite');
  assert.ok(page.url().startsWith(`${baseUrl}/EXEC/`), page.url());
  // Whatever the pages set as cookies is sent over TLS only.
  for (const cookie of await context.cookies()) {
    assert.ok(cookie.secure, `cookie ${cookie.name} is Secure`);
  }
  await checkScreens(page, 'https-main');
  await context.close();
});

test('the plain port refuses the logon page, naming the HTTPS port', async () => {
  const answer = await fetch(`${plainUrl}/`, { redirect: 'manual' });
  assert.equal(answer.status, 403);
  assert.equal(await answer.text(), `403:HTTPS only, port ${httpsPort}`);
});
