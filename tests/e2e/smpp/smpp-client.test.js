// The gateway's SMPP port as the npm package smpp meets it: binds, submit_sm in the codings a
// client picks, a receipt, received SMS as deliver_sm, enquire_link both ways and the send
// limit. The e2e test SMPPNodeClientTest starts the gateway (accounts anna/geheim: sends to
// and receives from 4917...; dora/dora: sends only; bert: no SMPP; carl: inactive;
// admin/admin) and passes in the environment:
//   PARLINO_SMPP_PORT          the SMPP port on 127.0.0.1
//   PARLINO_SMPP_IDLE_SECONDS  the gateway's idle time; it asks a quiet session after half
//   PARLINO_URL                the gateway's HTTP address, for the JSON API
//   PARLINO_SIM_CONTROL        the modem simulator's control socket
//   PARLINO_SUBMITTED          a file for "<message_id> <UTF-8 text as hex>" of each message
//                              submitted, which the e2e test looks up in the queue
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const { after, test } = require('node:test');
const smpp = require('smpp');

const smppPort = Number(process.env.PARLINO_SMPP_PORT);
const idleSeconds = Number(process.env.PARLINO_SMPP_IDLE_SECONDS);
const baseUrl = process.env.PARLINO_URL;

// command_status values, as the protocol numbers them.
const ESME_ROK = 0x00;
const ESME_RSYSERR = 0x08;
const ESME_RINVDSTADR = 0x0b;
const ESME_RBINDFAIL = 0x0d;
const ESME_RINVPASWD = 0x0e;
const ESME_RINVSYSID = 0x0f;
const ESME_RTHROTTLED = 0x58;
const ESM_CLASS_RECEIPT = 0x04;
const MESSAGE_STATE_DELIVERED = 2;

const requestSeconds = 15;
const openClients = new Set();

after(() => {
  for (const client of openClients) {
    client.session.destroy();
  }
});

// One connection of the npm client. Requests are promises of their answer; the deliver_sm the
// gateway sends wait until a test takes them; the gateway's enquire_link is answered at once.
class Client {
  constructor(session) {
    this.session = session;
    this.deliveries = [];
    this.waiters = [];
    this.enquiries = 0;
    this.closed = false;
    session.on('deliver_sm', (pdu) => this.offer(pdu));
    session.on('enquire_link', (pdu) => {
      this.enquiries += 1;
      session.send(pdu.response());
    });
    session.on('close', () => { this.closed = true; });
    session.on('error', () => { this.closed = true; });
    openClients.add(this);
  }

  static open() {
    return new Promise((resolve, reject) => {
      const session = smpp.connect({ host: '127.0.0.1', port: smppPort });
      session.once('connect', () => resolve(new Client(session)));
      session.once('error', reject);
    });
  }

  request(command, fields = {}) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`no answer to ${command} within ${requestSeconds} s`)),
        requestSeconds * 1000);
      const sent = this.session.send(new smpp.PDU(command, fields), (answer) => {
        clearTimeout(timer);
        resolve(answer);
      });
      if (!sent) {
        clearTimeout(timer);
        reject(new Error(`${command}: the connection is closed`));
      }
    });
  }

  offer(pdu) {
    const waiter = this.waiters.find((w) => w.match(pdu));
    if (waiter) {
      this.waiters.splice(this.waiters.indexOf(waiter), 1);
      waiter.resolve(pdu);
    } else {
      this.deliveries.push(pdu);
    }
  }

  // The first deliver_sm that aMatch takes, as it came or within aSeconds; left unanswered.
  delivery(match, seconds) {
    const index = this.deliveries.findIndex(match);
    if (index >= 0) {
      return Promise.resolve(this.deliveries.splice(index, 1)[0]);
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(`no such deliver_sm within ${seconds} s`));
      }, seconds * 1000);
      const waiter = {
        match,
        resolve: (pdu) => {
          clearTimeout(timer);
          resolve(pdu);
        },
      };
      this.waiters.push(waiter);
    });
  }

  answer(pdu, status = ESME_ROK) {
    this.session.send(pdu.response({ command_status: status }));
  }

  async close() {
    if (!this.closed) {
      await this.request('unbind').catch(() => {});
      await new Promise((resolve) => this.session.close(resolve));
    }
    openClients.delete(this);
  }
}

// A client bound as aKind ("transceiver") with the account aName and aPassword.
async function bound(kind, name, password) {
  const client = await Client.open();
  const answer = await client.request(`bind_${kind}`, { system_id: name, password });
  assert.equal(answer.command_status, ESME_ROK, `bind_${kind} of ${name}`);
  return client;
}

// A JSON API request as aAccount ("name:password"); its status and body.
async function api(method, path, account, body) {
  const headers = { Authorization: `Basic ${Buffer.from(account).toString('base64')}` };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
  }
  const response = await fetch(`${baseUrl}/api/v1${path}`, {
    method, headers, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null };
}

async function annasInbox() {
  const inbox = await api('GET', '/inbox', 'anna:geheim');
  assert.equal(inbox.status, 200);
  return inbox.body.messages;
}

// One line to the modem simulator's control socket; its one-line reply.
function simulator(line) {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection(process.env.PARLINO_SIM_CONTROL);
    let reply = '';
    socket.setEncoding('utf8');
    socket.setTimeout(10000, () => {
      socket.destroy();
      reject(new Error(`no reply to "${line}"`));
    });
    socket.on('connect', () => socket.write(`${line}\n`));
    socket.on('data', (data) => {
      reply += data;
      if (reply.includes('\n')) {
        socket.end();
        resolve(reply.slice(0, reply.indexOf('\n')));
      }
    });
    socket.on('error', reject);
  });
}

// Polls aProbe until it gives a true value, within aSeconds.
async function eventually(what, probe, seconds) {
  const deadline = performance.now() + seconds * 1000;
  for (;;) {
    const value = await probe();
    if (value) {
      return value;
    }
    if (performance.now() > deadline) {
      assert.fail(`${what}: not within ${seconds} s`);
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

const isReceipt = (pdu) => (pdu.esm_class & ESM_CLASS_RECEIPT) !== 0;
const isReceivedSMS = (pdu) => !isReceipt(pdu);

// Sentences up to aLength characters of the GSM default alphabet.
function longText(length) {
  let text = '';
  for (let i = 1; text.length < length; i += 1) {
    text += `Satz ${i} der langen Nachricht. `;
  }
  return text.slice(0, length);
}

test('binds with its account and password, and refuses the others with the status that says why',
  async () => {
    const binds = [
      { kind: 'transceiver', name: 'anna', password: 'geheim', status: ESME_ROK },
      { kind: 'transceiver', name: 'anna', password: 'falsch', status: ESME_RINVPASWD },
      { kind: 'transmitter', name: 'niemand', password: 'x', status: ESME_RINVSYSID },
      { kind: 'transmitter', name: 'carl', password: 'carl', status: ESME_RINVSYSID }, // inactive
      { kind: 'transmitter', name: 'bert', password: 'bert', status: ESME_RBINDFAIL }, // no SMPP
      { kind: 'receiver', name: 'dora', password: 'dora', status: ESME_RBINDFAIL }, // sends only
      { kind: 'transmitter', name: 'dora', password: 'dora', status: ESME_ROK },
    ];
    for (const bind of binds) {
      const client = await Client.open();
      const answer = await client.request(`bind_${bind.kind}`,
        { system_id: bind.name, password: bind.password });
      const what = `bind_${bind.kind} ${bind.name}/${bind.password}`;
      assert.equal(answer.command, `bind_${bind.kind}_resp`, what);
      assert.equal(answer.command_status, bind.status, what);
      if (bind.status === ESME_ROK) {
        assert.equal(answer.system_id, 'Parlino', what);
      }
      await client.close();
    }
  });

test('submit_sm in GSM 7-bit, UCS2 and 400 characters in message_payload is queued under the ' +
  'ID it answers, and the receipt asked for comes as deliver_sm', async () => {
  const long = longText(400);
  const messages = [
    // Each character of the default alphabet and of its extension in one octet, '@' as 0x00.
    { name: 'GSM 7-bit', text: 'Grüße @ 5€ [ok] {ß} ~Ä', encoding: 'gsm7', parts: 1,
      fields: { data_coding: 0, short_message: 'Grüße @ 5€ [ok] {ß} ~Ä' } },
    { name: 'UCS2', text: 'Привет, „Anna“ 😀', encoding: 'ucs2', parts: 1,
      fields: { data_coding: 8, short_message: 'Привет, „Anna“ 😀' } },
    { name: 'message_payload', text: long, encoding: 'gsm7', parts: 3,
      fields: { data_coding: 0, message_payload: long, registered_delivery: 1 } },
  ];
  const client = await bound('transceiver', 'anna', 'geheim');
  const ids = new Map();
  for (const message of messages) {
    const answer = await client.request('submit_sm',
      { destination_addr: '491701234567', ...message.fields });
    assert.equal(answer.command_status, ESME_ROK, message.name);
    assert.match(answer.message_id, /^[0-9]+$/, message.name);
    const queued = await api('GET', `/messages/${answer.message_id}`, 'anna:geheim');
    assert.equal(queued.status, 200, message.name);
    assert.equal(queued.body.encoding, message.encoding, message.name);
    assert.equal(queued.body.parts, message.parts, message.name);
    ids.set(message.name, answer.message_id);
    fs.appendFileSync(process.env.PARLINO_SUBMITTED,
      `${answer.message_id} ${Buffer.from(message.text, 'utf8').toString('hex')}\n`);
  }
  assert.equal(new Set(ids.values()).size, messages.length, 'each message has its own ID');

  const refused = await client.request('submit_sm',
    { destination_addr: '4930123456', data_coding: 0, short_message: 'Nach Berlin' });
  assert.equal(refused.command_status, ESME_RINVDSTADR, 'anna may send to 4917... only');

  const id = ids.get('message_payload');
  const receipt = await client.delivery(
    (pdu) => isReceipt(pdu) && pdu.receipted_message_id === id, 60);
  assert.match(receipt.short_message.message, new RegExp(`^id:${id} sub:001 dlvrd:001 ` +
    'submit date:[0-9]{10} done date:[0-9]{10} stat:DELIVRD err:000 text:(.*)$'));
  assert.equal(receipt.short_message.message.split(' text:')[1], long.slice(0, 20));
  assert.equal(receipt.message_state, MESSAGE_STATE_DELIVERED);
  client.answer(receipt);
  await client.close();
});

test('an SMS for anna comes to her transceiver as deliver_sm; while nobody is bound it waits, ' +
  'and it goes again until she answers it with status 0', async () => {
  const client = await bound('transceiver', 'anna', 'geheim');
  const short = 'Привет Anna, wie geht es?';
  assert.match(await simulator(`deliver +491711112222 ${short}`), /^OK/);
  const shortSMS = await client.delivery(isReceivedSMS, 30);
  assert.equal(shortSMS.data_coding, 8);
  assert.equal(shortSMS.short_message.message, short);
  assert.match(shortSMS.source_addr, /491711112222$/);
  client.answer(shortSMS);
  await client.close();

  // Two SMS of a concatenated text arrive while nobody is bound: joined, it waits for anna,
  // and comes in message_payload, as it is longer than short_message takes.
  const long = longText(300);
  assert.match(await simulator(`deliver +491713334444 ${long}`), /^OK/);
  await eventually('the long SMS in anna\'s inbox',
    async () => (await annasInbox()).some((sms) => sms.text === long), 30);

  const again = await bound('transceiver', 'anna', 'geheim');
  const offered = await again.delivery(isReceivedSMS, 30);
  assert.equal(offered.data_coding, 0);
  assert.equal(offered.short_message.message, '');
  assert.equal(offered.message_payload.message, long);
  assert.match(offered.source_addr, /491713334444$/);
  again.answer(offered, ESME_RSYSERR);
  const repeated = await again.delivery(isReceivedSMS, 30);
  assert.equal(repeated.message_payload.message, long);
  again.answer(repeated);
  await eventually('anna\'s inbox empty once both were answered with status 0',
    async () => (await annasInbox()).length === 0, 30);
  await again.close();
});

test('enquire_link is answered, and the gateway asks a quiet session itself', async () => {
  const client = await bound('transmitter', 'dora', 'dora');
  const answer = await client.request('enquire_link');
  assert.equal(answer.command, 'enquire_link_resp');
  assert.equal(answer.command_status, ESME_ROK);
  await eventually('the gateway\'s enquire_link', () => client.enquiries > 0, idleSeconds);
  assert.equal((await client.request('enquire_link')).command_status, ESME_ROK,
    'the session answered the gateway and stays');
  await client.close();
});

test('a submit_sm over the send limit an administrator set is refused with ESME_RTHROTTLED',
  async (t) => {
    const limited = await api('PUT', '/accounts/dora/limits', 'admin:admin',
      { perMinute: 1, perDay: 0 });
    assert.equal(limited.status, 200);
    t.after(() => api('PUT', '/accounts/dora/limits', 'admin:admin', { perMinute: 0, perDay: 0 }));
    const client = await bound('transmitter', 'dora', 'dora');
    const submit = () => client.request('submit_sm',
      { destination_addr: '4930123456', data_coding: 0, short_message: 'Hallo' });
    assert.equal((await submit()).command_status, ESME_ROK);
    assert.equal((await submit()).command_status, ESME_RTHROTTLED);
    await client.close();
  });
