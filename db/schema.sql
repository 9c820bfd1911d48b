-- The Parlino database: accounts, the SMS store, the per-account unread queue, the number
-- patterns, the outgoing queue and the gateway processes sharing it, with the generators
-- of the three keys the server hands out and the queue's generator (taken at insert time,
-- so that several processes can share the database).
-- parlino-dbinit runs this script on a new database; the server never creates tables.
-- Texts are UTF8. Keys of the SMS tables are 64 bits wide. The PDU columns hold the PDUs of
-- every part of a long SMS, separated by blanks; for received SMS the text and the PDUs are
-- text blobs, so that every message a concatenation header allows (255 parts) is stored whole.

CREATE TABLE ACCOUNTS (
  accountid INTEGER NOT NULL,
  accountname VARCHAR(100) CHARACTER SET UTF8 NOT NULL,
  accountpwd VARCHAR(64) CHARACTER SET UTF8,
  accountactive VARCHAR(10) CHARACTER SET UTF8,
  accounttype INTEGER,
  creationtime TIMESTAMP,
  expirationtime TIMESTAMP,
  extradataid INTEGER,
  CONSTRAINT PK_ACCOUNTS PRIMARY KEY (accountid),
  -- Two additions of one name may both pass the server's existence test; this makes the
  -- second insert fail.
  CONSTRAINT UQ_ACCOUNTS_NAME UNIQUE (accountname)
);

CREATE TABLE accountsdata (
  accountid INTEGER NOT NULL,
  datakey VARCHAR(100) CHARACTER SET UTF8 NOT NULL,
  datavalue VARCHAR(4000) CHARACTER SET UTF8,
  CONSTRAINT PK_ACCOUNTSDATA PRIMARY KEY (accountid, datakey)
);

CREATE TABLE smsserver_in (
  ID BIGINT NOT NULL,
  PROCESS INTEGER,
  ORIGINATOR VARCHAR(64) CHARACTER SET UTF8,
  SMSTYPE VARCHAR(1) CHARACTER SET UTF8,
  SMSENCODING VARCHAR(1) CHARACTER SET UTF8,
  MESSAGE_DATE TIMESTAMP,
  RECEIVE_DATE TIMESTAMP,
  SMSTEXT BLOB SUB_TYPE TEXT CHARACTER SET UTF8,
  GATEWAY_ID VARCHAR(16) CHARACTER SET UTF8,
  SMSPDUDATA BLOB SUB_TYPE TEXT CHARACTER SET UTF8,
  SMSINDEX INTEGER,
  SMSSTATE INTEGER,
  SMSLENGTH INTEGER,
  -- The gateway's modem that got it (its name and identity: its IMEI, else its name), and
  -- what makes it the same SMS when it is read twice (another gateway process on the same
  -- modem, a reading before a crash): the SHA-256 digest of the modem's identity, the sender,
  -- the service-centre time stamp and the PDUs, held once. Rows stored without a modem
  -- (older versions) have none.
  MODEM VARCHAR(64) CHARACTER SET UTF8,
  MODEMIDENT VARCHAR(64) CHARACTER SET UTF8,
  RECEIVEKEY VARCHAR(64) CHARACTER SET ASCII,
  -- 1: the sender is on the gateway-wide block list; stored so, delivered to no account.
  BLOCKED SMALLINT,
  CONSTRAINT PK_SMSSERVER_IN PRIMARY KEY (ID),
  CONSTRAINT UQ_SMSSERVER_IN_RECEIVEKEY UNIQUE (RECEIVEKEY)
);
-- The received list shows the newest first and searches by sender and by date.
CREATE INDEX IX_SMSIN_MESSAGE_DATE ON smsserver_in (MESSAGE_DATE);
CREATE INDEX IX_SMSIN_ORIGINATOR ON smsserver_in (ORIGINATOR);
-- The main page counts the SMS received per hour of the last day.
CREATE INDEX IX_SMSIN_RECEIVE_DATE ON smsserver_in (RECEIVE_DATE);
CREATE DESCENDING INDEX IX_SMSIN_ID_DESC ON smsserver_in (ID);

CREATE TABLE smsserver_unread (
  ID BIGINT NOT NULL,
  ACCOUNTID BIGINT NOT NULL,
  PROCESS INTEGER,
  ORIGINATOR VARCHAR(64) CHARACTER SET UTF8,
  SMSTYPE VARCHAR(1) CHARACTER SET UTF8,
  SMSENCODING VARCHAR(1) CHARACTER SET UTF8,
  MESSAGE_DATE TIMESTAMP,
  RECEIVE_DATE TIMESTAMP,
  SMSTEXT BLOB SUB_TYPE TEXT CHARACTER SET UTF8,
  GATEWAY_ID VARCHAR(16) CHARACTER SET UTF8,
  SMSPDUDATA BLOB SUB_TYPE TEXT CHARACTER SET UTF8,
  SMSINDEX INTEGER,
  SMSSTATE INTEGER,
  SMSLENGTH INTEGER,
  CONSTRAINT PK_SMSSERVER_UNREAD PRIMARY KEY (ID, ACCOUNTID)
);
-- A client's fetch reads its queue in message-date order.
CREATE INDEX IX_UNREAD_ACCOUNT ON smsserver_unread (ACCOUNTID, MESSAGE_DATE);

CREATE TABLE smsserver_out (
  ID BIGINT NOT NULL,
  SMSTYPE VARCHAR(1) CHARACTER SET UTF8,
  RECIPIENT VARCHAR(64) CHARACTER SET UTF8,
  SMSTEXT VARCHAR(4000) CHARACTER SET UTF8,
  CREATE_DATE TIMESTAMP,
  ORIGINATOR VARCHAR(64) CHARACTER SET UTF8,
  SMSENCODING VARCHAR(1) CHARACTER SET UTF8,
  STATUS_REPORT INTEGER,
  FLASH_SMS INTEGER,
  SRC_PORT INTEGER,
  DST_PORT INTEGER,
  PRIORITY INTEGER,
  STATUS VARCHAR(1) CHARACTER SET UTF8,
  ERRORS INTEGER,
  GATEWAY_ID VARCHAR(16) CHARACTER SET UTF8,
  SMSPDUDATA VARCHAR(8000) CHARACTER SET UTF8,
  CONSTRAINT PK_SMSSERVER_OUT PRIMARY KEY (ID)
);
-- The sent list shows the newest first and searches by recipient and by date; the main page
-- counts the SMS sent, delivered and failed per hour of the last day by CREATE_DATE.
CREATE INDEX IX_SMSOUT_CREATE_DATE ON smsserver_out (CREATE_DATE);
CREATE INDEX IX_SMSOUT_RECIPIENT ON smsserver_out (RECIPIENT);
CREATE DESCENDING INDEX IX_SMSOUT_ID_DESC ON smsserver_out (ID);

-- Parts of long SMS received while their message is not yet whole, so that a restart loses
-- none: the key names the sender, the reference and the part count (and "#2", "#3", ... for
-- further messages under the same values, told apart by their service-centre time stamps).
-- Each part keeps its decoded text, alphabet and time stamp. Once the server has stored the
-- whole message (or what arrived of it after the time-out) it marks the parts with the key
-- of the stored row (JOINED_ID) in the same transaction, and removes them days later: a
-- part the network sends again meanwhile is recognised and dropped.
CREATE TABLE SMSSERVER_PARTS (
  MESSAGEKEY VARCHAR(100) CHARACTER SET UTF8 NOT NULL,
  PARTNUMBER INTEGER NOT NULL,
  RECEIVE_DATE TIMESTAMP,
  SMSPDUDATA VARCHAR(512) CHARACTER SET UTF8,
  MESSAGE_DATE TIMESTAMP,
  SMSTEXT VARCHAR(1000) CHARACTER SET UTF8,
  ALPHABET INTEGER,
  JOINED_ID BIGINT,
  MODEM VARCHAR(64) CHARACTER SET UTF8,
  MODEMIDENT VARCHAR(64) CHARACTER SET UTF8,
  CONSTRAINT PK_SMSSERVER_PARTS PRIMARY KEY (MESSAGEKEY, PARTNUMBER)
);

-- Number prefixes per account: which senders' SMS an account receives, and to which
-- numbers it may send. Maintained by the administrator.
CREATE TABLE SMSSERVER_INPATTERNS (
  ID BIGINT NOT NULL,
  ACCOUNTID BIGINT NOT NULL,
  PATTERN VARCHAR(64) CHARACTER SET UTF8,
  CONSTRAINT PK_SMSSERVER_INPATTERNS PRIMARY KEY (ID)
);
CREATE INDEX IX_INPATTERNS_ACCOUNT ON SMSSERVER_INPATTERNS (ACCOUNTID);

CREATE TABLE SMSSERVER_OUTPATTERNS (
  ID BIGINT NOT NULL,
  ACCOUNTID BIGINT NOT NULL,
  PATTERN VARCHAR(64) CHARACTER SET UTF8,
  CONSTRAINT PK_SMSSERVER_OUTPATTERNS PRIMARY KEY (ID)
);
CREATE INDEX IX_OUTPATTERNS_ACCOUNT ON SMSSERVER_OUTPATTERNS (ACCOUNTID);

-- The gateway processes that share the database, one row each (NAME: host and HTTP port),
-- written at start and every few seconds (HEARTBEAT, UTC) while the process runs, with its
-- modems as a JSON list; a process that stops removes its row. A row whose heartbeat is
-- older than a few of its intervals belongs to a process that ended without stopping.
CREATE TABLE SMSSERVER_GATEWAYS (
  NAME VARCHAR(100) CHARACTER SET UTF8 NOT NULL,
  HOST VARCHAR(100) CHARACTER SET UTF8,
  PID INTEGER,
  HTTPPORT INTEGER,
  VERSION VARCHAR(32) CHARACTER SET UTF8,
  STARTED TIMESTAMP,
  HEARTBEAT TIMESTAMP,
  HEARTBEATSECONDS INTEGER,
  MODEMS VARCHAR(8000) CHARACTER SET UTF8,
  CONSTRAINT PK_SMSSERVER_GATEWAYS PRIMARY KEY (NAME)
);

-- One row per account whose queue of received SMS was fetched with "/getnewsms". The reading
-- of an answer writes the account's row in its own transaction and keeps it until the SMS that
-- went out are deleted: the reading of another gateway process sharing the database cannot
-- write it meanwhile and waits, so that no queued SMS goes out in two answers. FETCHED is the
-- time of the last reading.
CREATE TABLE SMSSERVER_FETCHES (
  ACCOUNTID INTEGER NOT NULL,
  FETCHED TIMESTAMP,
  CONSTRAINT PK_SMSSERVER_FETCHES PRIMARY KEY (ACCOUNTID)
);

-- The outgoing queue: every SMS to send is written here first, under a key of its own
-- generator taken at insert time, and sent from here by the modem's sender. STATE is queued,
-- sending, sent, delivered, failed, expired, cancelled or uncertain; KIND txt, bin or push. A
-- sender claims a message by writing OWNER and LEASE_END; another process's claim stands until
-- its lease ends. While a message the gateway owns is queued, OWNER and LEASE_END name the
-- process whose sender reserved it when it found it due, until the claim or the end of that
-- reservation; a waiting message's OWNER is the process whose client waits. CLIENTKEY is "<account>:<clientref>" while the clientref names the message,
-- so that one clientref of an account names one message at a time. OUTID is the message's
-- row in smsserver_out, written from its first attempt on. MODEM names the modem that must send
-- it (null: any modem whose send patterns match the receiver), TAKENBY the modem its parts were
-- last handed to (null before one took it). PRIORITY 1 is high, 0 (or null) normal; SENDAT the
-- time the client asked it to be sent at (null: at once); FLASH 1 a text sent as flash SMS
-- (message class 0). Every insert, and every message
-- queued again, posts the event SMSSERVER_QUEUED, so that the gateway processes sharing the
-- database look at once.
CREATE TABLE SMSSERVER_QUEUE (
  ID BIGINT NOT NULL,
  ACCOUNTID BIGINT,
  CLIENTREF VARCHAR(64) CHARACTER SET UTF8,
  CLIENTKEY VARCHAR(100) CHARACTER SET UTF8,
  STATE VARCHAR(10) CHARACTER SET UTF8 NOT NULL,
  KIND VARCHAR(4) CHARACTER SET UTF8 NOT NULL,
  RECEIVER VARCHAR(64) CHARACTER SET UTF8 NOT NULL,
  SMSTEXT VARCHAR(4000) CHARACTER SET UTF8,
  CONCATREF INTEGER,
  WAITING SMALLINT,
  STATUSREPORT SMALLINT,
  CREATED TIMESTAMP NOT NULL,
  EXPIRES TIMESTAMP NOT NULL,
  NEXT_ATTEMPT TIMESTAMP NOT NULL,
  ATTEMPTS INTEGER,
  ERRORCODE INTEGER,
  ERRORTEXT VARCHAR(400) CHARACTER SET UTF8,
  SENT TIMESTAMP,
  DELIVERED TIMESTAMP,
  OWNER VARCHAR(100) CHARACTER SET UTF8,
  LEASE_END TIMESTAMP,
  OUTID BIGINT,
  MODEM VARCHAR(64) CHARACTER SET UTF8,
  PRIORITY SMALLINT,
  SENDAT TIMESTAMP,
  TAKENBY VARCHAR(64) CHARACTER SET UTF8,
  FLASH SMALLINT,
  CONSTRAINT PK_SMSSERVER_QUEUE PRIMARY KEY (ID),
  CONSTRAINT UQ_SMSSERVER_QUEUE_CLIENTKEY UNIQUE (CLIENTKEY)
);
-- The sender takes the queued messages in the order they are due.
CREATE INDEX IX_QUEUE_DUE ON SMSSERVER_QUEUE (STATE, NEXT_ATTEMPT);
-- The housekeeping finds the ended messages older than the days it keeps them.
CREATE INDEX IX_QUEUE_CREATED ON SMSSERVER_QUEUE (CREATED);
-- An account's open messages are counted against its share of the queue.
CREATE INDEX IX_QUEUE_ACCOUNT ON SMSSERVER_QUEUE (ACCOUNTID, STATE);

-- The parts of each queued message: STATE queued, sending (claimed for the modem, its Ctrl-Z
-- not yet given), sent, delivered, failed or uncertain (its Ctrl-Z given, recorded right
-- before it, and no answer recorded); MR the message reference the modem gave it,
-- by which its status report finds it.
CREATE TABLE SMSSERVER_QUEUEPARTS (
  MESSAGEID BIGINT NOT NULL,
  PARTNUMBER INTEGER NOT NULL,
  STATE VARCHAR(10) CHARACTER SET UTF8 NOT NULL,
  MR INTEGER,
  SENT TIMESTAMP,
  REPORTSTATUS INTEGER,
  REPORTED TIMESTAMP,
  PDU VARCHAR(400) CHARACTER SET UTF8,
  CONSTRAINT PK_SMSSERVER_QUEUEPARTS PRIMARY KEY (MESSAGEID, PARTNUMBER)
);
CREATE INDEX IX_QUEUEPARTS_MR ON SMSSERVER_QUEUEPARTS (MR);

-- The housekeeping that deletes what is older than the options keep it (received and sent SMS,
-- ended messages of the queue, webhook events), one row (ID 1). The gateway process that runs
-- it holds the row for the run with an update in a no-wait transaction of its own: the other
-- processes sharing the database find it held and leave that round to it. OWNER is that process,
-- STARTED and FINISHED (UTC) the last run's.
CREATE TABLE SMSSERVER_HOUSEKEEPING (
  ID INTEGER NOT NULL,
  OWNER VARCHAR(100) CHARACTER SET UTF8,
  STARTED TIMESTAMP,
  FINISHED TIMESTAMP,
  CONSTRAINT PK_SMSSERVER_HOUSEKEEPING PRIMARY KEY (ID)
);

CREATE SEQUENCE ACCOUNTS_GEN;
CREATE SEQUENCE smsserver_in_GEN;
CREATE SEQUENCE smsserver_out_GEN;
-- The keys of the outgoing queue, taken at insert time (several processes may insert).
CREATE SEQUENCE SMSSERVER_QUEUE_GEN;
-- Keys of the patterns the accounts page adds.
CREATE SEQUENCE SMSSERVER_INPATTERNS_GEN;
CREATE SEQUENCE SMSSERVER_OUTPATTERNS_GEN;

-- The JSON API. Bearer tokens of the accounts, stored as the SHA-256 of the token (the
-- token itself is shown once, when it is made).
CREATE TABLE API_TOKENS (
  ID BIGINT NOT NULL,
  ACCOUNTID INTEGER NOT NULL,
  TOKENHASH VARCHAR(64) CHARACTER SET ASCII NOT NULL,
  LABEL VARCHAR(100) CHARACTER SET UTF8,
  CREATED TIMESTAMP NOT NULL,
  LASTUSED TIMESTAMP,
  CONSTRAINT PK_API_TOKENS PRIMARY KEY (ID),
  CONSTRAINT UQ_API_TOKENS_HASH UNIQUE (TOKENHASH)
);

-- The webhook of an account: where its events go and the secret they are signed with, and
-- the last try to deliver one (LASTERROR null when it was taken).
CREATE TABLE API_WEBHOOKS (
  ACCOUNTID INTEGER NOT NULL,
  URL VARCHAR(2000) CHARACTER SET UTF8 NOT NULL,
  SECRET VARCHAR(200) CHARACTER SET UTF8 NOT NULL,
  UPDATED TIMESTAMP,
  LASTATTEMPT TIMESTAMP,
  LASTERROR VARCHAR(500) CHARACTER SET UTF8,
  CONSTRAINT PK_API_WEBHOOKS PRIMARY KEY (ACCOUNTID)
);

-- Webhook events, stored before their first try: pending (STATE 'P') until the receiver
-- took them ('D', kept a week), or on the dead-letter list ('X') when the tries of a round
-- gave up. A sender claims an account's events (CLAIMOWNER until CLAIMUNTIL); a claim that
-- runs out (its process died) frees them. SOURCEKEY is the received SMS of a
-- message.received event, so that an SMS gives one event per account (other events hold the
-- negative of their own key there). Times are UTC.
CREATE TABLE API_EVENTS (
  ID BIGINT NOT NULL,
  ACCOUNTID INTEGER NOT NULL,
  KIND VARCHAR(32) CHARACTER SET ASCII NOT NULL,
  PAYLOAD BLOB SUB_TYPE TEXT CHARACTER SET UTF8 NOT NULL,
  STATE CHAR(1) CHARACTER SET ASCII NOT NULL,
  CREATED TIMESTAMP NOT NULL,
  RETRYFROM TIMESTAMP NOT NULL,
  NEXTTRY TIMESTAMP NOT NULL,
  ATTEMPTS INTEGER NOT NULL,
  LASTERROR VARCHAR(500) CHARACTER SET UTF8,
  CLAIMOWNER VARCHAR(100) CHARACTER SET UTF8,
  CLAIMUNTIL TIMESTAMP,
  SOURCEKEY BIGINT NOT NULL,
  DELIVERED TIMESTAMP,
  CONSTRAINT PK_API_EVENTS PRIMARY KEY (ID)
);
CREATE INDEX IX_API_EVENTS_STATE ON API_EVENTS (STATE, ACCOUNTID, ID);
CREATE UNIQUE INDEX UQ_API_EVENTS_SOURCE ON API_EVENTS (ACCOUNTID, KIND, SOURCEKEY);

-- Send limits per account (0: none), and the sends they count (times in UTC), shared by
-- every gateway process on the database.
CREATE TABLE API_LIMITS (
  ACCOUNTID INTEGER NOT NULL,
  PERMINUTE INTEGER NOT NULL,
  PERDAY INTEGER NOT NULL,
  CHECKED TIMESTAMP,
  CONSTRAINT PK_API_LIMITS PRIMARY KEY (ACCOUNTID)
);
CREATE TABLE API_SENDCOUNTS (
  ACCOUNTID INTEGER NOT NULL,
  SENTAT TIMESTAMP NOT NULL
);
CREATE INDEX IX_API_SENDCOUNTS ON API_SENDCOUNTS (ACCOUNTID, SENTAT);

CREATE SEQUENCE API_TOKENS_GEN;
CREATE SEQUENCE API_EVENTS_GEN;

-- The SMPP port: the messages whose client asked for a delivery receipt (until it is made),
-- the receipts waiting for a bound receiver of their account (until the client answered
-- deliver_sm_resp), and which session delivers an account's receipts and SMS (a lease).
CREATE TABLE SMPP_MESSAGES (
  ID BIGINT NOT NULL, -- the message's key in SMSSERVER_QUEUE
  ACCOUNTID INTEGER NOT NULL,
  RECEIPTS SMALLINT NOT NULL,
  SUBMITTED TIMESTAMP NOT NULL,
  TEXTHEAD VARCHAR(20) CHARACTER SET UTF8,
  CONSTRAINT PK_SMPP_MESSAGES PRIMARY KEY (ID)
);
CREATE TABLE SMPP_RECEIPTS (
  ID BIGINT NOT NULL,
  ACCOUNTID INTEGER NOT NULL,
  MESSAGEID BIGINT NOT NULL,
  STAT VARCHAR(8) CHARACTER SET ASCII NOT NULL,
  ERRORCODE INTEGER NOT NULL,
  SUBMITTED TIMESTAMP NOT NULL,
  DONE TIMESTAMP NOT NULL,
  TEXTHEAD VARCHAR(20) CHARACTER SET UTF8,
  CONSTRAINT PK_SMPP_RECEIPTS PRIMARY KEY (ID),
  CONSTRAINT UQ_SMPP_RECEIPTS_MESSAGE UNIQUE (MESSAGEID)
);
CREATE INDEX IX_SMPP_RECEIPTS_ACCOUNT ON SMPP_RECEIPTS (ACCOUNTID, ID);
CREATE TABLE SMPP_RECEIVERS (
  ACCOUNTID INTEGER NOT NULL,
  OWNER VARCHAR(100) CHARACTER SET UTF8 NOT NULL,
  LEASEEND TIMESTAMP NOT NULL,
  CONSTRAINT PK_SMPP_RECEIVERS PRIMARY KEY (ACCOUNTID)
);
CREATE SEQUENCE SMPP_RECEIPTS_GEN;

-- The rules for received SMS, in the order of RULEORDER: a KEYWORD (the first word, compared
-- without case and accents) or a PATTERN (a regular expression), optionally only for one MODEM
-- or a SENDERPREFIX; the actions of the rule's account: REPLYTEXT, DELIVERY (0 none, 1 besides
-- the number patterns, 2 instead of them), POST (the account's webhook). MATCHES counts them.
CREATE TABLE RECEIVE_RULES (
  ID BIGINT NOT NULL,
  RULEORDER INTEGER NOT NULL,
  NAME VARCHAR(100) CHARACTER SET UTF8 NOT NULL,
  ACTIVE SMALLINT NOT NULL,
  KEYWORD VARCHAR(100) CHARACTER SET UTF8,
  PATTERN VARCHAR(200) CHARACTER SET UTF8,
  MODEM VARCHAR(64) CHARACTER SET UTF8,
  SENDERPREFIX VARCHAR(32) CHARACTER SET UTF8,
  ACCOUNTID INTEGER NOT NULL,
  REPLYTEXT VARCHAR(1000) CHARACTER SET UTF8,
  DELIVERY SMALLINT NOT NULL,
  POST SMALLINT NOT NULL,
  MATCHES BIGINT NOT NULL,
  LASTMATCH TIMESTAMP,
  CONSTRAINT PK_RECEIVE_RULES PRIMARY KEY (ID)
);
-- The last automatic reply of each rule to each sender (the opt-out keywords' confirmations
-- under RULEID -1 and -2): the next one waits for the pause, in every gateway process.
CREATE TABLE RECEIVE_RULE_REPLIES (
  RULEID BIGINT NOT NULL,
  SENDER VARCHAR(64) CHARACTER SET UTF8 NOT NULL,
  REPLIED TIMESTAMP NOT NULL,
  CONSTRAINT PK_RECEIVE_RULE_REPLIES PRIMARY KEY (RULEID, SENDER)
);
CREATE SEQUENCE RECEIVE_RULES_GEN;

-- The opt-out list and the block lists. ACCOUNTID 0 (no account has it) is an entry for every
-- account, or the gateway-wide block list. Numbers are digits in the form the HTTP commands
-- normalise receivers to ("491711234567"); a block with ISPREFIX 1 holds every number that
-- begins with it. DIRECTIONS: 1 sending to the number, 2 receiving from it, 3 both. HOW says
-- how a number got on the opt-out list (a keyword and its rule, the page, the API).
CREATE TABLE NUMBER_OPTOUTS (
  ID BIGINT NOT NULL,
  PHONENUMBER VARCHAR(20) CHARACTER SET ASCII NOT NULL,
  ACCOUNTID INTEGER NOT NULL,
  CREATED TIMESTAMP NOT NULL,
  HOW VARCHAR(200) CHARACTER SET UTF8 NOT NULL,
  CREATEDBY VARCHAR(100) CHARACTER SET UTF8,
  NOTE VARCHAR(200) CHARACTER SET UTF8,
  CONSTRAINT PK_NUMBER_OPTOUTS PRIMARY KEY (ID),
  CONSTRAINT UQ_NUMBER_OPTOUTS UNIQUE (PHONENUMBER, ACCOUNTID)
);
CREATE TABLE NUMBER_BLOCKS (
  ID BIGINT NOT NULL,
  PHONENUMBER VARCHAR(20) CHARACTER SET ASCII NOT NULL,
  ISPREFIX SMALLINT NOT NULL,
  ACCOUNTID INTEGER NOT NULL,
  DIRECTIONS SMALLINT NOT NULL,
  CREATED TIMESTAMP NOT NULL,
  CREATEDBY VARCHAR(100) CHARACTER SET UTF8,
  NOTE VARCHAR(200) CHARACTER SET UTF8,
  CONSTRAINT PK_NUMBER_BLOCKS PRIMARY KEY (ID),
  CONSTRAINT UQ_NUMBER_BLOCKS UNIQUE (PHONENUMBER, ISPREFIX, ACCOUNTID)
);
CREATE SEQUENCE NUMBER_LISTS_GEN;

-- The word index of the message lists: each word of the text of every received (LIST 'I')
-- and sent (LIST 'O') SMS once, upper-cased and cut to 30 characters, so that the lists'
-- text search finds the words that begin with what was typed by an index. The triggers keep
-- it in the transaction of every insert, change and deletion of a row; SMSSERVER_WORDS_OF
-- splits a text at blanks, line breaks, punctuation and typographic marks (the server splits
-- typed words by the same list). SMSSERVER_WORDFILL records, per list, up to which key the
-- words of rows stored before the index existed were added (FILLED_TO) and whether that is
-- done; the server does it at connect.
CREATE TABLE SMSSERVER_WORDS (
  LIST CHAR(1) CHARACTER SET ASCII NOT NULL,
  SMSID BIGINT NOT NULL,
  WORD VARCHAR(30) CHARACTER SET UTF8 NOT NULL
);
CREATE INDEX IX_SMSWORDS_WORD ON SMSSERVER_WORDS (LIST, WORD);
CREATE INDEX IX_SMSWORDS_SMS ON SMSSERVER_WORDS (LIST, SMSID, WORD);
SET TERM ^ ;
CREATE PROCEDURE SMSSERVER_WORDS_OF (SMSTEXT BLOB SUB_TYPE TEXT CHARACTER SET UTF8)
RETURNS (WORD VARCHAR(30) CHARACTER SET UTF8)
AS
DECLARE TEXTLENGTH INTEGER;
DECLARE CHUNKSTART INTEGER = 1;
DECLARE CHUNK VARCHAR(4030) CHARACTER SET UTF8;
DECLARE CARRY VARCHAR(30) CHARACTER SET UTF8 = '';
DECLARE WORDSTART INTEGER;
DECLARE WORDEND INTEGER;
BEGIN
  IF (SMSTEXT IS NULL) THEN EXIT;
  TEXTLENGTH = CHAR_LENGTH(SMSTEXT);
  WHILE (CHUNKSTART <= TEXTLENGTH) DO
  BEGIN
    CHUNK = CARRY || SUBSTRING(SMSTEXT FROM CHUNKSTART FOR 4000);
    CHUNKSTART = CHUNKSTART + 4000;
    CHUNK = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(UPPER(CHUNK), ASCII_CHAR(9), ' '), ASCII_CHAR(10), ' '), ASCII_CHAR(13), ' '), '!', ' '), '"', ' '), '#', ' '), '$', ' '), '%', ' '), '&', ' '), '''', ' '), '(', ' '), ')', ' '), '*', ' '), '+', ' '), ',', ' '), '-', ' '), '.', ' '), '/', ' '), ':', ' '), ';', ' '), '<', ' '), '=', ' '), '>', ' '), '?', ' '), '@', ' '), '[', ' '), '\', ' '), ']', ' '), '^', ' '), '_', ' '), '`', ' '), '{', ' '), '|', ' '), '}', ' '), '~', ' '), CAST(X'C2A0' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'C2A1' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'C2A7' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'C2AB' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'C2B0' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'C2B7' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'C2BB' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'C2BF' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'E28093' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'E28094' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'E28098' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'E28099' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'E2809A' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'E2809C' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'E2809D' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'E2809E' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'E280A6' AS VARCHAR(1) CHARACTER SET UTF8), ' '), CAST(X'E282AC' AS VARCHAR(1) CHARACTER SET UTF8), ' ');
    CARRY = '';
    WORDSTART = 1;
    WHILE (WORDSTART <= CHAR_LENGTH(CHUNK)) DO
    BEGIN
      WORDEND = POSITION(' ', CHUNK, WORDSTART);
      IF (WORDEND = 0) THEN
      BEGIN
        IF (CHUNKSTART <= TEXTLENGTH) THEN
          CARRY = LEFT(SUBSTRING(CHUNK FROM WORDSTART), 30);
        ELSE
        BEGIN
          WORD = LEFT(SUBSTRING(CHUNK FROM WORDSTART), 30);
          SUSPEND;
        END
        WORDSTART = CHAR_LENGTH(CHUNK) + 1;
      END
      ELSE
      BEGIN
        IF (WORDEND > WORDSTART) THEN
        BEGIN
          WORD = LEFT(SUBSTRING(CHUNK FROM WORDSTART FOR WORDEND - WORDSTART), 30);
          SUSPEND;
        END
        WORDSTART = WORDEND + 1;
      END
    END
  END
END^
CREATE TRIGGER SMSSERVER_IN_WORDS FOR SMSSERVER_IN AFTER INSERT OR UPDATE OR DELETE POSITION 10 AS
BEGIN
  IF (DELETING OR (UPDATING AND (NEW.ID IS DISTINCT FROM OLD.ID OR NEW.SMSTEXT IS DISTINCT FROM OLD.SMSTEXT))) THEN
    DELETE FROM SMSSERVER_WORDS WHERE LIST = 'I' AND SMSID = OLD.ID;
  IF (INSERTING OR (UPDATING AND (NEW.ID IS DISTINCT FROM OLD.ID OR NEW.SMSTEXT IS DISTINCT FROM OLD.SMSTEXT))) THEN
    INSERT INTO SMSSERVER_WORDS (LIST, SMSID, WORD)
      SELECT DISTINCT 'I', NEW.ID, WORD FROM SMSSERVER_WORDS_OF(NEW.SMSTEXT);
END^
CREATE TRIGGER SMSSERVER_OUT_WORDS FOR SMSSERVER_OUT AFTER INSERT OR UPDATE OR DELETE POSITION 10 AS
BEGIN
  IF (DELETING OR (UPDATING AND (NEW.ID IS DISTINCT FROM OLD.ID OR NEW.SMSTEXT IS DISTINCT FROM OLD.SMSTEXT))) THEN
    DELETE FROM SMSSERVER_WORDS WHERE LIST = 'O' AND SMSID = OLD.ID;
  IF (INSERTING OR (UPDATING AND (NEW.ID IS DISTINCT FROM OLD.ID OR NEW.SMSTEXT IS DISTINCT FROM OLD.SMSTEXT))) THEN
    INSERT INTO SMSSERVER_WORDS (LIST, SMSID, WORD)
      SELECT DISTINCT 'O', NEW.ID, WORD FROM SMSSERVER_WORDS_OF(NEW.SMSTEXT);
END^
SET TERM ; ^
CREATE TABLE SMSSERVER_WORDFILL (
  LIST CHAR(1) CHARACTER SET ASCII NOT NULL,
  FILLED_TO BIGINT NOT NULL,
  DONE SMALLINT NOT NULL,
  CONSTRAINT PK_SMSSERVER_WORDFILL PRIMARY KEY (LIST)
);
