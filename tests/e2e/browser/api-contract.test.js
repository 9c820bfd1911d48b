// The JSON API against its OpenAPI document: every answer of every call below is checked
// against the document the gateway serves (its status must be documented for the operation,
// its body must fit the documented schema, with ajv). The e2e test ApiContractTest runs the
// gateway (PARLINO_URL) and, for the message endpoints, the API on an outgoing queue in memory
// (PARLINO_QUEUE_URL), on one database with the accounts anna (send and receive to and from
// 4917), carl (send only), admin and the inactive old; an SMS from 4917 waits in anna's
// inbox, and one event of carl's on the dead-letter list (PARLINO_DEAD_LETTER). The answers
// go to PARLINO_ARTIFACTS/api-contract.json.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const Ajv = require('ajv');
const addFormats = require('ajv-formats');

const gateway = process.env.PARLINO_URL;
const queued = process.env.PARLINO_QUEUE_URL;
const artifacts = process.env.PARLINO_ARTIFACTS;

let documentText;
let ajv;
const answers = [];
const covered = new Map(); // "METHOD /path" -> Set of statuses

function basic(user, password) {
  return 'Basic ' + Buffer.from(`${user}:${password}`).toString('base64');
}
const anna = basic('anna', 'geheim');
const carl = basic('carl', 'carl');
const admin = basic('admin', 'admin');
const old = basic('old', 'old');

function escapePointer(text) {
  return text.replace(/~/g, '~0').replace(/\//g, '~1');
}

// The operation of the document that a concrete path names, with its JSON pointer.
function operationOf(doc, method, apiPath) {
  for (const template of Object.keys(doc.paths)) {
    const pattern = new RegExp('^' + template.replace(/\{[^}]+\}/g, '[^/]+') + '$');
    if (pattern.test(apiPath) && doc.paths[template][method.toLowerCase()]) {
      return { template, pointer: `#/paths/${escapePointer(template)}/${method.toLowerCase()}` };
    }
  }
  return null;
}

function resolve(doc, node) {
  while (node && node.$ref) {
    node = node.$ref.slice(2).split('/').reduce((n, key) =>
      n[key.replace(/~1/g, '/').replace(/~0/g, '~')], doc);
  }
  return node;
}

// One call; its answer is checked against the document and returned.
async function call(base, method, apiPath, { auth, body } = {}) {
  const doc = JSON.parse(documentText);
  const headers = {};
  if (auth) {
    headers.Authorization = auth;
  }
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
  }
  const response = await fetch(`${base}/api/v1${apiPath}`, {
    method, headers, body: body === undefined ? undefined : (typeof body === 'string' ? body : JSON.stringify(body)),
  });
  const text = await response.text();
  const route = operationOf(doc, method, apiPath.split('?')[0]);
  assert.ok(route, `${method} ${apiPath} is not in the document`);
  const operation = resolve(doc, { $ref: route.pointer });
  const documented = operation.responses[String(response.status)];
  assert.ok(documented, `${method} ${apiPath} answered ${response.status}, not documented: ${text}`);
  const answer = resolve(doc, documented);
  const content = answer.content && answer.content['application/json'];
  if (content) {
    assert.match(response.headers.get('content-type') || '', /^application\/json/);
    const json = JSON.parse(text);
    const schemaPointer = documented.$ref
      ? `${documented.$ref}/content/application~1json/schema`
      : `${route.pointer}/responses/${response.status}/content/application~1json/schema`;
    const validate = ajv.getSchema(`openapi.json${schemaPointer}`);
    assert.ok(validate, `no schema at ${schemaPointer}`);
    assert.ok(validate(json), `${method} ${apiPath} ${response.status}: ${ajv.errorsText(validate.errors)}\n${text}`);
  } else {
    assert.equal(text, '', `${method} ${apiPath} ${response.status} has no documented body`);
  }
  for (const name of Object.keys(answer.headers || {})) {
    assert.ok(response.headers.get(name) !== null, `${method} ${apiPath} ${response.status} lacks ${name}`);
  }
  const key = `${method} ${route.template}`;
  if (!covered.has(key)) {
    covered.set(key, new Set());
  }
  covered.get(key).add(response.status);
  answers.push({ method, path: apiPath, status: response.status, body: text });
  return { status: response.status, json: text ? JSON.parse(text) : null, headers: response.headers };
}

test.before(async () => {
  assert.ok(gateway && queued, 'PARLINO_URL and PARLINO_QUEUE_URL name the gateway and the queue host');
  const response = await fetch(`${gateway}/api/v1/openapi.json`);
  assert.equal(response.status, 200);
  documentText = await response.text();
  const doc = JSON.parse(documentText);
  assert.equal(doc.openapi, '3.0.3');
  ajv = new Ajv({ strict: false, allErrors: true });
  addFormats(ajv);
  // The whole document is one schema resource, so that every answer schema is reached by its
  // pointer with its references resolved; OpenAPI's own keywords are ignored.
  ajv.addSchema({ ...doc, $id: 'openapi.json' });
});

test.after(() => {
  if (artifacts) {
    fs.writeFileSync(path.join(artifacts, 'api-contract.json'), JSON.stringify(answers, null, 2));
  }
});

test('the document is a complete OpenAPI 3 description', async () => {
  const doc = JSON.parse(documentText);
  for (const [template, item] of Object.entries(doc.paths)) {
    for (const [method, operation] of Object.entries(item)) {
      if (method === 'parameters') {
        continue;
      }
      assert.ok(operation.operationId, `${method} ${template} has an operationId`);
      assert.ok(Object.keys(operation.responses).length > 0);
    }
  }
  const openapi = await call(gateway, 'GET', '/openapi.json');
  assert.equal(openapi.json.info.title, 'Parlino JSON API');
});

test('logon: basic authentication, tokens and their refusals', async () => {
  assert.equal((await call(gateway, 'GET', '/segments?text=Hallo')).status, 401);
  const wrong = await call(gateway, 'GET', '/segments?text=Hallo', { auth: basic('anna', 'falsch') });
  assert.equal(wrong.status, 401);
  assert.match(wrong.headers.get('www-authenticate'), /Basic/);
  assert.equal((await call(gateway, 'GET', '/segments?text=Hallo', { auth: 'Bearer plt_unknown' })).status, 401);
  assert.equal((await call(gateway, 'GET', '/segments?text=Hallo', { auth: old })).status, 403);
});

test('segments', async () => {
  const hallo = await call(gateway, 'GET', '/segments?text=Hallo', { auth: anna });
  assert.deepEqual(hallo.json, { encoding: 'gsm7', parts: 1, charactersLeft: 155 });
  const long = await call(gateway, 'GET', `/segments?text=${'%D0%96'.repeat(71)}`, { auth: carl });
  assert.deepEqual(long.json, { encoding: 'ucs2', parts: 2, charactersLeft: 63 });
  assert.equal((await call(gateway, 'GET', '/segments', { auth: anna })).status, 400);
  assert.equal((await call(gateway, 'GET', `/segments?text=${'a'.repeat(5001)}`, { auth: anna })).status, 413);
});

test('messages: queued, read, listed, cancelled, and every refusal', async () => {
  // The gateway's own process puts the API's messages into its outgoing queue.
  const own = await call(gateway, 'POST', '/messages', { auth: anna, body: { to: '4917', text: 'Hi' } });
  assert.equal(own.status, 202);
  assert.equal(own.json.state, 'queued');
  const ownRead = await call(gateway, 'GET', `/messages/${own.json.id}`, { auth: anna });
  assert.equal(ownRead.status, 200);
  assert.equal(ownRead.json.to, '4917');
  assert.ok((await call(gateway, 'GET', '/messages', { auth: anna })).json.messages.some((m) => m.id === own.json.id));

  const sent = await call(queued, 'POST', '/messages', {
    auth: anna, body: { to: '+491701234567', text: 'Hallo', clientRef: 'order-1', validityMinutes: 60, priority: 'high' },
  });
  assert.equal(sent.status, 202);
  assert.equal(sent.json.state, 'queued');
  const again = await call(queued, 'POST', '/messages', { auth: anna, body: { to: '+491701234567', text: 'Hallo', clientRef: 'order-1' } });
  assert.deepEqual(again.json, sent.json);
  assert.equal((await call(queued, 'POST', '/messages', { auth: anna, body: { to: '4917999', text: 'Other', clientRef: 'order-1' } })).status, 409);
  assert.equal((await call(queued, 'POST', '/messages', { auth: anna, body: { to: '4917', data: '0102' } })).json.encoding, '8bit');
  assert.equal((await call(queued, 'POST', '/messages', { auth: anna, body: '{"to":' })).status, 400);
  assert.equal((await call(queued, 'POST', '/messages', { auth: anna, body: { to: '4917', txt: 'Hi' } })).status, 400);
  assert.equal((await call(queued, 'POST', '/messages', { auth: anna, body: { to: '4930', text: 'Hi' } })).status, 403);
  assert.equal((await call(queued, 'POST', '/messages', { auth: anna, body: { to: '4917', text: 'Hi', modem: 'modem9' } })).status, 422);
  assert.equal((await call(queued, 'POST', '/messages', { auth: anna, body: { to: '4917', text: 'x'.repeat(7 * 153) } })).status, 413);
  assert.equal((await call(queued, 'POST', '/messages', { auth: basic('nobody', 'x'), body: { to: '4917', text: 'Hi' } })).status, 401);

  const one = await call(queued, 'GET', `/messages/${sent.json.id}`, { auth: anna });
  assert.equal(one.json.clientRef, 'order-1');
  assert.equal((await call(queued, 'GET', `/messages/${sent.json.id}`, { auth: carl })).status, 404);
  assert.equal((await call(queued, 'GET', '/messages/0', { auth: anna })).status, 400);
  const list = await call(queued, 'GET', '/messages?state=queued&since=2000-01-01T00:00:00Z&limit=10', { auth: anna });
  assert.equal(list.json.messages.length, 2);
  assert.equal((await call(queued, 'GET', '/messages?state=lost', { auth: anna })).status, 400);
  assert.equal((await call(queued, 'DELETE', `/messages/${sent.json.id}`, { auth: anna })).json.state, 'cancelled');
  assert.equal((await call(queued, 'DELETE', `/messages/${sent.json.id}`, { auth: anna })).status, 409);
  assert.equal((await call(queued, 'DELETE', '/messages/424242', { auth: anna })).status, 404);
  assert.equal((await call(queued, 'GET', '/messages', { auth: old })).status, 403);
});

test('inbox: read after a cursor, acknowledged up to one', async () => {
  const first = await call(gateway, 'GET', '/inbox?limit=10', { auth: anna });
  assert.equal(first.json.messages.length, 1);
  assert.equal(first.json.messages[0].from, '491701234567');
  const again = await call(gateway, 'GET', '/inbox?after=0', { auth: anna });
  assert.deepEqual(again.json, first.json, 'reading removes nothing');
  assert.equal((await call(gateway, 'GET', '/inbox?limit=0', { auth: anna })).status, 400);
  assert.equal((await call(gateway, 'GET', '/inbox', { auth: carl })).status, 403);
  assert.equal((await call(gateway, 'POST', '/inbox/ack', { auth: anna, body: { up: 1 } })).status, 400);
  const ack = await call(gateway, 'POST', '/inbox/ack', { auth: anna, body: { upTo: first.json.cursor } });
  assert.deepEqual(ack.json, { acknowledged: 1 });
  assert.deepEqual((await call(gateway, 'GET', `/inbox?after=${first.json.cursor}`, { auth: anna })).json,
    { messages: [], cursor: first.json.cursor });
});

test('webhook and dead letters', async () => {
  assert.equal((await call(gateway, 'GET', '/webhook', { auth: carl })).status, 404);
  assert.equal((await call(gateway, 'PUT', '/webhook', { auth: carl, body: { url: 'ftp://example.org/' } })).status, 400);
  const set = await call(gateway, 'PUT', '/webhook', { auth: carl, body: { url: 'http://127.0.0.1:9/hook' } });
  assert.match(set.json.secret, /^whsec_/);
  assert.deepEqual((await call(gateway, 'GET', '/webhook', { auth: carl })).json,
    { url: 'http://127.0.0.1:9/hook', events: ['message.received', 'message.status'], waiting: 0 });
  // The test put one event of carl's on the dead-letter list (PARLINO_DEAD_LETTER).
  const dead = await call(gateway, 'GET', '/webhook/dead-letters', { auth: carl });
  assert.deepEqual(dead.json.events.map((e) => e.id), [process.env.PARLINO_DEAD_LETTER]);
  assert.equal((await call(gateway, 'GET', '/webhook/dead-letters', { auth: old })).status, 403);
  const retried = await call(gateway, 'POST', `/webhook/dead-letters/${process.env.PARLINO_DEAD_LETTER}/retry`, { auth: carl });
  assert.deepEqual(retried.json, { id: process.env.PARLINO_DEAD_LETTER, state: 'pending' });
  assert.equal((await call(gateway, 'POST', '/webhook/dead-letters/evt_99/retry', { auth: carl })).status, 404);
  assert.equal((await call(gateway, 'POST', '/webhook/dead-letters/99/retry', { auth: carl })).status, 400);
  assert.equal((await call(gateway, 'DELETE', '/webhook', { auth: carl })).status, 204);
  assert.equal((await call(gateway, 'DELETE', '/webhook', { auth: carl })).status, 404);
  assert.equal((await call(gateway, 'GET', '/webhook', { auth: old })).status, 403);
});

test('send limits: administrators only, then 429 with Retry-After', async () => {
  assert.equal((await call(gateway, 'GET', '/accounts/anna/limits', { auth: anna })).status, 403);
  assert.equal((await call(gateway, 'GET', '/accounts/nobody/limits', { auth: admin })).status, 404);
  assert.equal((await call(gateway, 'PUT', '/accounts/nobody/limits', { auth: admin, body: { perMinute: 1, perDay: 0 } })).status, 404);
  assert.equal((await call(gateway, 'PUT', '/accounts/carl/limits', { auth: admin, body: { perMinute: -1, perDay: 0 } })).status, 400);
  const set = await call(gateway, 'PUT', '/accounts/carl/limits', { auth: admin, body: { perMinute: 1, perDay: 0 } });
  assert.deepEqual(set.json, { account: 'carl', perMinute: 1, perDay: 0 });
  assert.deepEqual((await call(gateway, 'GET', '/accounts/carl/limits', { auth: admin })).json, set.json);
  assert.equal((await call(queued, 'POST', '/messages', { auth: carl, body: { to: '4930', text: '1' } })).status, 202);
  const refused = await call(queued, 'POST', '/messages', { auth: carl, body: { to: '4930', text: '2' } });
  assert.equal(refused.status, 429);
  assert.ok(Number(refused.headers.get('retry-after')) > 0);
  assert.equal((await call(gateway, 'GET', '/accounts/carl/limits', { auth: old })).status, 403);
});

test('opt-out and block lists: an account its own entries, an administrator every one', async () => {
  const added = await call(gateway, 'POST', '/optouts', { auth: admin, body: { number: '+49 170 5550001', note: 'Beschwerde' } });
  assert.equal(added.status, 201);
  assert.equal(added.json.number, '491705550001');
  assert.equal(added.json.account, null);
  assert.equal((await call(gateway, 'POST', '/optouts', { auth: admin, body: { number: '00491705550001' } })).status, 409);
  assert.equal((await call(gateway, 'POST', '/optouts', { auth: anna, body: { number: 'abc' } })).status, 400);
  assert.equal((await call(gateway, 'POST', '/optouts', { auth: anna, body: { number: '4917', account: 'carl' } })).status, 403);
  assert.equal((await call(gateway, 'POST', '/optouts', { auth: admin, body: { number: '4917', account: 'nobody' } })).status, 422);
  assert.equal((await call(gateway, 'GET', '/optouts?number=5550001', { auth: anna })).json.optouts.length, 1);
  assert.equal((await call(gateway, 'GET', '/optouts?limit=0', { auth: anna })).status, 400);
  assert.equal((await call(gateway, 'GET', '/optouts?account=nobody', { auth: admin })).status, 404);
  assert.equal((await call(gateway, 'GET', `/optouts/${added.json.id}`, { auth: carl })).status, 200);
  assert.equal((await call(gateway, 'GET', '/optouts/0', { auth: anna })).status, 400);
  assert.equal((await call(gateway, 'DELETE', `/optouts/${added.json.id}`, { auth: anna })).status, 403);
  assert.equal((await call(gateway, 'DELETE', `/optouts/${added.json.id}`, { auth: admin })).status, 200);
  assert.equal((await call(gateway, 'DELETE', `/optouts/${added.json.id}`, { auth: admin })).status, 404);
  assert.equal((await call(gateway, 'GET', '/optouts', { auth: old })).status, 403);

  const own = await call(gateway, 'POST', '/blocks', { auth: anna, body: { number: '49170*', direction: 'receive' } });
  assert.equal(own.status, 201);
  assert.equal(own.json.account, 'anna');
  assert.equal(own.json.prefix, true);
  assert.equal((await call(gateway, 'POST', '/blocks', { auth: anna, body: { number: '4917', direction: 'up' } })).status, 400);
  assert.deepEqual((await call(gateway, 'GET', '/blocks', { auth: carl })).json, { blocks: [] });
  assert.equal((await call(gateway, 'GET', '/blocks?before=x', { auth: carl })).status, 400);
  assert.equal((await call(gateway, 'GET', `/blocks/${own.json.id}`, { auth: carl })).status, 404);
  assert.equal((await call(gateway, 'GET', `/blocks/${own.json.id}`, { auth: anna })).status, 200);
  assert.equal((await call(gateway, 'DELETE', `/blocks/${own.json.id}`, { auth: carl })).status, 404);
  assert.equal((await call(gateway, 'DELETE', `/blocks/${own.json.id}`, { auth: anna })).status, 200);
});

test('rules for received SMS: administrators only, kept in their order', async () => {
  assert.equal((await call(gateway, 'GET', '/rules', { auth: anna })).status, 403);
  const info = await call(gateway, 'POST', '/rules', { auth: admin, body: { name: 'Info', keyword: 'info', account: 'anna', reply: 'Mo-Fr 9-17' } });
  assert.equal(info.status, 201);
  assert.equal(info.json.delivery, 'none');
  assert.equal((await call(gateway, 'POST', '/rules', { auth: admin, body: { name: 'X', keyword: 'zwei Worte', account: 'anna', reply: 'x' } })).status, 422);
  assert.equal((await call(gateway, 'POST', '/rules', { auth: admin, body: { name: 'X', keyword: 'x', account: 'nobody', reply: 'x' } })).status, 422);
  assert.equal((await call(gateway, 'POST', '/rules', { auth: admin, body: { name: 7 } })).status, 400);
  const service = await call(gateway, 'POST', '/rules', { auth: admin, body: { name: 'Service', pattern: '^service', account: 'carl', delivery: 'instead' } });
  assert.equal(service.status, 201);
  assert.deepEqual((await call(gateway, 'GET', '/rules', { auth: admin })).json.rules.map((r) => r.name), ['Info', 'Service']);
  const ordered = await call(gateway, 'PUT', '/rules/order', { auth: admin, body: { ids: [service.json.id, info.json.id] } });
  assert.equal(ordered.status, 200);
  assert.deepEqual(ordered.json.rules.map((r) => r.name), ['Service', 'Info']);
  assert.equal((await call(gateway, 'PUT', '/rules/order', { auth: admin, body: { ids: [info.json.id] } })).status, 422);
  const changed = await call(gateway, 'PUT', `/rules/${info.json.id}`, { auth: admin, body: { name: 'Info', keyword: 'info', account: 'anna', reply: 'Mo-Sa 9-17', active: false } });
  assert.equal(changed.status, 200);
  assert.equal(changed.json.active, false);
  assert.equal(changed.json.position, 2);
  assert.equal((await call(gateway, 'PUT', `/rules/${info.json.id}`, { auth: admin, body: { name: 'Info', account: 'anna' } })).status, 422);
  assert.equal((await call(gateway, 'GET', `/rules/${info.json.id}`, { auth: admin })).json.reply, 'Mo-Sa 9-17');
  assert.equal((await call(gateway, 'GET', '/rules/999999', { auth: admin })).status, 404);
  assert.equal((await call(gateway, 'DELETE', `/rules/${info.json.id}`, { auth: admin })).status, 204);
  assert.equal((await call(gateway, 'DELETE', `/rules/${info.json.id}`, { auth: admin })).status, 404);
  assert.equal((await call(gateway, 'DELETE', `/rules/${service.json.id}`, { auth: admin })).status, 204);
});

test('unknown paths and methods', async () => {
  const doc = JSON.parse(documentText);
  const response = await fetch(`${gateway}/api/v1/nothing`, { headers: { Authorization: anna } });
  assert.equal(response.status, 404);
  assert.ok(ajv.validate({ $ref: 'openapi.json#/components/schemas/Error' }, await response.json()));
  const patch = await fetch(`${gateway}/api/v1/webhook`, { method: 'PATCH', headers: { Authorization: anna } });
  assert.equal(patch.status, 405);
  assert.equal(patch.headers.get('allow'), 'GET, PUT, DELETE');
  assert.ok(ajv.validate({ $ref: 'openapi.json#/components/schemas/Error' }, await patch.json()));
  assert.ok(doc.components.responses.MethodNotAllowed);
});

test('every operation was called, with a success and a refusal', () => {
  const doc = JSON.parse(documentText);
  for (const [template, item] of Object.entries(doc.paths)) {
    for (const method of Object.keys(item).filter((m) => m !== 'parameters')) {
      const statuses = covered.get(`${method.toUpperCase()} ${template}`);
      assert.ok(statuses, `${method.toUpperCase()} ${template} was never called`);
      if (template !== '/openapi.json') {
        assert.ok([...statuses].some((s) => s < 300), `${method.toUpperCase()} ${template}: no success`);
        assert.ok([...statuses].some((s) => s >= 400), `${method.toUpperCase()} ${template}: no refusal`);
      }
    }
  }
});
