-- Belvox schedule database. Times of day are "HH:MM:SS" text, date-times
-- "YYYY-MM-DD HH:MM:SS" text. user_version numbers the schema; an older file is brought up to
-- this one by the numbered steps in src/core/store/Migrations.cpp. Timetable names (sjmc) and
-- song-list names (lbmc) compare without regard to letter case (ASCII).
PRAGMA user_version = 5;

CREATE TABLE b_sjb (
    iid    INTEGER PRIMARY KEY AUTOINCREMENT,
    sjmc   VARCHAR(100) COLLATE NOCASE,
    jmmc   VARCHAR(200),
    kssj   TEXT,
    jssj   TEXT,
    wjpath VARCHAR(255),
    bfsc   VARCHAR(50),
    yldx   REAL,
    bffs   VARCHAR(50),
    bfzt   VARCHAR(30),
    wjbz   VARCHAR(20),
    over   VARCHAR(10) DEFAULT 'N',
    ixh    SMALLINT
);

CREATE TABLE b_sjbjr (
    iid    INTEGER PRIMARY KEY AUTOINCREMENT,
    sjmc   VARCHAR(100) COLLATE NOCASE,
    jmmc   VARCHAR(200),
    kssj   TEXT,
    jssj   TEXT,
    wjpath VARCHAR(255),
    bfsc   VARCHAR(50),
    yldx   REAL,
    bffs   VARCHAR(50),
    bfzt   VARCHAR(30),
    wjbz   VARCHAR(20),
    over   VARCHAR(10) DEFAULT 'N',
    ixh    SMALLINT
);

CREATE INDEX b_sjb_sjmc_kssj ON b_sjb (sjmc, kssj);
CREATE INDEX b_sjbjr_sjmc_kssj ON b_sjbjr (sjmc, kssj);

CREATE TABLE b_gqlbmx (
    iid    INTEGER PRIMARY KEY AUTOINCREMENT,
    wjpath VARCHAR(255),
    wjmc   VARCHAR(200),
    lbmc   VARCHAR(200) COLLATE NOCASE,
    zsc    TEXT
);

CREATE TABLE b_gqlbmxbak (
    iid    INTEGER PRIMARY KEY AUTOINCREMENT,
    wjpath VARCHAR(255),
    wjmc   VARCHAR(200),
    lbmc   VARCHAR(200) COLLATE NOCASE,
    zsc    TEXT
);

CREATE TABLE x_sjbsz (
    xq1 VARCHAR(100),
    xq2 VARCHAR(100),
    xq3 VARCHAR(100),
    xq4 VARCHAR(100),
    xq5 VARCHAR(100),
    xq6 VARCHAR(100),
    xq7 VARCHAR(100)
);

CREATE TABLE x_jrb (
    iid INTEGER PRIMARY KEY AUTOINCREMENT,
    rq  TEXT
);

CREATE TABLE b_gbb (
    iid   INTEGER PRIMARY KEY AUTOINCREMENT,
    bt    VARCHAR(200),
    strwz VARCHAR(255)
);

-- What the editors' destructive actions removed, so that they can be undone (version 3): the
-- page, when, what the operator reads, and the rows and files as JSON.
CREATE TABLE belvox_undo (
    iid         INTEGER PRIMARY KEY AUTOINCREMENT,
    page        VARCHAR(32) NOT NULL,
    made_at     TEXT,
    description TEXT,
    payload     TEXT
);

-- The web console's users (version 4): a name, a role ('viewer', 'operator', 'administrator')
-- and an Argon2id hash of the password in libsodium's text form; never the password.
CREATE TABLE belvox_users (
    iid           INTEGER PRIMARY KEY AUTOINCREMENT,
    name          VARCHAR(64) NOT NULL UNIQUE,
    role          VARCHAR(32) NOT NULL,
    password_hash VARCHAR(255) NOT NULL,
    created       TEXT
);

-- What a site shows of its day, one row, for a district's console (version 4). A site on a
-- server writes it every few seconds; updated_at is the server's clock.
CREATE TABLE belvox_site_status (
    iid            INTEGER PRIMARY KEY,
    site_name      TEXT,
    console_url    TEXT,
    on_air         TEXT,
    next_programme TEXT,
    auto_play      TEXT,
    auto_play_off  INTEGER DEFAULT 0,
    failures       INTEGER DEFAULT 0,
    failure_text   TEXT,
    outage         TEXT,
    updated_at     TEXT,
    emergency      TEXT
);

-- A district's emergency order to this site (version 5; used on a server only).
CREATE TABLE belvox_district_order (
    iid         INTEGER PRIMARY KEY,
    seq         INTEGER NOT NULL DEFAULT 0,
    emergency   INTEGER NOT NULL DEFAULT 0,
    issued_by   TEXT,
    issued_from TEXT,
    issued_at   TEXT,
    taken_seq   INTEGER NOT NULL DEFAULT 0,
    taken_note  TEXT,
    taken_at    TEXT
);
INSERT INTO belvox_district_order (iid) VALUES (1);

INSERT INTO x_sjbsz (xq1, xq2, xq3, xq4, xq5, xq6, xq7)
VALUES ('无', '无', '无', '无', '无', '无', '无');
