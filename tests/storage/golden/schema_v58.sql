CREATE TABLE schema_version (version INTEGER NOT NULL);
CREATE TABLE accounts (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    email TEXT NOT NULL,
    incoming_config TEXT NOT NULL,
    outgoing_config TEXT NOT NULL,
    signature TEXT,
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
, auth_method TEXT NOT NULL DEFAULT '"Password"', calendar_config TEXT, calendar_enabled INTEGER NOT NULL DEFAULT 0);
CREATE TABLE folders (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    path TEXT NOT NULL,
    special_type TEXT,
    unread_count INTEGER NOT NULL DEFAULT 0,
    total_count INTEGER NOT NULL DEFAULT 0,
    parent_id TEXT REFERENCES folders(id), delimiter TEXT,
    UNIQUE(account_id, path)
);
CREATE TABLE emails (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    folder_id TEXT NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
    from_address TEXT NOT NULL,
    to_addresses TEXT NOT NULL,
    cc_addresses TEXT NOT NULL DEFAULT '[]',
    bcc_addresses TEXT NOT NULL DEFAULT '[]',
    subject TEXT NOT NULL DEFAULT '',
    body_text TEXT,
    body_html TEXT,
    date TEXT NOT NULL,
    attachments TEXT NOT NULL DEFAULT '[]',
    flags TEXT NOT NULL DEFAULT '{}',
    snooze_until TEXT,
    encryption TEXT NOT NULL DEFAULT 'None',
    message_id TEXT,
    in_reply_to TEXT,
    refs TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
, imap_uid INTEGER, body_fetched INTEGER NOT NULL DEFAULT 1, read_receipt_to TEXT, size INTEGER NOT NULL DEFAULT 0, orphaned_at TEXT, thread_id TEXT, keywords TEXT DEFAULT '', snippet TEXT DEFAULT '', bodystructure TEXT DEFAULT '', raw_encrypted_body BLOB, list_unsubscribe TEXT, precedence TEXT, x_mailer TEXT, x_campaign TEXT);
CREATE INDEX idx_emails_account_folder ON emails(account_id, folder_id);
CREATE INDEX idx_emails_date ON emails(date DESC);
CREATE INDEX idx_emails_message_id ON emails(message_id);
CREATE TABLE contacts (
    id TEXT PRIMARY KEY,
    name TEXT,
    email TEXT NOT NULL UNIQUE,
    avatar_url TEXT,
    priority TEXT NOT NULL DEFAULT 'Normal',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
, phone TEXT, company TEXT, notes TEXT, vcard_uid TEXT, updated_at TEXT, family_name TEXT, given_name TEXT);
CREATE TABLE rules (
    id TEXT PRIMARY KEY,
    account_id TEXT REFERENCES accounts(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    conditions TEXT NOT NULL,
    actions TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    stop_processing INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE templates (
    id TEXT PRIMARY KEY,
    account_id TEXT REFERENCES accounts(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    subject TEXT,
    body_text TEXT,
    body_html TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
, language TEXT DEFAULT 'en', type TEXT NOT NULL DEFAULT 'email');
CREATE TABLE sync_state (
    account_id TEXT NOT NULL,
    folder_path TEXT NOT NULL,
    last_uid INTEGER NOT NULL DEFAULT 0,
    last_sync TEXT, uidvalidity INTEGER NOT NULL DEFAULT 0, highest_modseq INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (account_id, folder_path)
);
CREATE UNIQUE INDEX idx_emails_folder_imap_uid ON emails(folder_id, imap_uid) WHERE imap_uid IS NOT NULL;
CREATE TABLE operations_queue (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    op_type TEXT NOT NULL,
    payload TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    status TEXT NOT NULL DEFAULT 'pending',
    retry_count INTEGER NOT NULL DEFAULT 0,
    last_error TEXT, claimed_by TEXT, claimed_at INTEGER,
    FOREIGN KEY (account_id) REFERENCES accounts(id) ON DELETE CASCADE
);
CREATE INDEX idx_ops_queue_status ON operations_queue(status, created_at);
CREATE INDEX idx_emails_folder_date ON emails(folder_id, date DESC);
CREATE TABLE account_capabilities (
    account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
    capabilities_json TEXT NOT NULL DEFAULT '{}',
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
, personal_prefix TEXT);
CREATE INDEX idx_emails_thread_id ON emails(thread_id);
CREATE TABLE calendars (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    color TEXT,
    is_primary INTEGER NOT NULL DEFAULT 0,
    is_writable INTEGER NOT NULL DEFAULT 0,
    remote_id TEXT NOT NULL,
    visible INTEGER NOT NULL DEFAULT 1,
    UNIQUE(account_id, remote_id)
);
CREATE TABLE calendar_events (
    id TEXT PRIMARY KEY,
    calendar_id TEXT NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    description TEXT,
    location TEXT,
    start_time TEXT NOT NULL,
    end_time TEXT NOT NULL,
    all_day INTEGER NOT NULL DEFAULT 0,
    recurrence_rule TEXT,
    attendees TEXT NOT NULL DEFAULT '[]',
    status TEXT NOT NULL DEFAULT '"Confirmed"',
    remote_id TEXT NOT NULL,
    remote_etag TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now')), time_zone TEXT, ical_object TEXT, recurrence_end TEXT,
    UNIQUE(calendar_id, remote_id)
);
CREATE INDEX idx_cal_events_calendar ON calendar_events(calendar_id);
CREATE INDEX idx_cal_events_time ON calendar_events(start_time, end_time);
CREATE INDEX idx_cal_events_account ON calendar_events(account_id);
CREATE TABLE calendar_sync_state (
    account_id TEXT NOT NULL,
    calendar_remote_id TEXT NOT NULL,
    sync_token TEXT,
    last_sync TEXT,
    PRIMARY KEY(account_id, calendar_remote_id)
);
CREATE TABLE sms_history (
    id TEXT PRIMARY KEY,
    recipients TEXT NOT NULL,
    message TEXT NOT NULL,
    sender TEXT,
    message_type TEXT,
    flash INTEGER NOT NULL DEFAULT 0,
    fast INTEGER NOT NULL DEFAULT 0,
    scheduled_at TEXT,
    sent_at TEXT NOT NULL,
    success INTEGER NOT NULL,
    message_id TEXT,
    error_code INTEGER,
    error_message TEXT
);
CREATE UNIQUE INDEX idx_sms_templates_name ON templates(name) WHERE type = 'sms';
CREATE TABLE scheduled_emails (
    id TEXT PRIMARY KEY NOT NULL,
    account_id TEXT NOT NULL,
    scheduled_at TEXT NOT NULL,
    raw_email_json TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending' CHECK(status IN ('pending','sent','failed','cancelled')),
    error_message TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    sent_at TEXT
);
CREATE INDEX idx_scheduled_emails_status_time ON scheduled_emails(status, scheduled_at) WHERE status = 'pending';
CREATE TABLE contact_groups (
    id TEXT PRIMARY KEY NOT NULL,
    account_id TEXT NOT NULL,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE(account_id, name)
);
CREATE TABLE contact_group_members (
    group_id TEXT NOT NULL REFERENCES contact_groups(id) ON DELETE CASCADE,
    contact_id TEXT NOT NULL REFERENCES contacts(id) ON DELETE CASCADE,
    PRIMARY KEY (group_id, contact_id)
);
CREATE TABLE signatures (
    id TEXT PRIMARY KEY NOT NULL,
    account_id TEXT NOT NULL,
    name TEXT NOT NULL,
    content_html TEXT NOT NULL DEFAULT '',
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE tracked_emails (
    id TEXT PRIMARY KEY NOT NULL,
    message_id TEXT NOT NULL UNIQUE,
    tracking_id TEXT NOT NULL UNIQUE,
    account_id TEXT NOT NULL,
    subject TEXT NOT NULL DEFAULT '',
    recipients TEXT NOT NULL DEFAULT '',
    sent_at TEXT NOT NULL,
    opened_at TEXT,
    open_count INTEGER NOT NULL DEFAULT 0,
    last_clicked_at TEXT,
    click_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_tracked_emails_account ON tracked_emails(account_id, sent_at DESC);
CREATE TABLE tracking_events (
    id TEXT PRIMARY KEY NOT NULL,
    tracking_id TEXT NOT NULL REFERENCES tracked_emails(tracking_id) ON DELETE CASCADE,
    event_type TEXT NOT NULL CHECK(event_type IN ('open', 'click')),
    url TEXT,
    occurred_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_tracking_events_tracking_id ON tracking_events(tracking_id, occurred_at);
CREATE TABLE blocked_senders (
    id TEXT PRIMARY KEY NOT NULL,
    address TEXT NOT NULL,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    blocked_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE(account_id, address)
);
CREATE INDEX idx_blocked_senders_account ON blocked_senders(account_id);
CREATE TABLE account_health (
    account_id TEXT NOT NULL PRIMARY KEY,
    state TEXT NOT NULL,
    updated_at TEXT NOT NULL
, last_successful_sync TEXT);
CREATE TABLE email_categories (
    email_id TEXT NOT NULL PRIMARY KEY,
    sender_email TEXT NOT NULL,
    category TEXT NOT NULL DEFAULT 'personal',
    is_rollup_enabled INTEGER NOT NULL DEFAULT 1,
    classified_at TEXT NOT NULL DEFAULT (datetime('now'))
, user_override INTEGER NOT NULL DEFAULT 0);
CREATE INDEX idx_email_categories_sender ON email_categories(sender_email);
CREATE INDEX idx_email_categories_category ON email_categories(category);
CREATE TABLE rollup_digests (
    id TEXT NOT NULL PRIMARY KEY,
    account_id TEXT NOT NULL,
    date TEXT NOT NULL,
    sender_email TEXT NOT NULL,
    email_ids TEXT NOT NULL,
    is_read INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (account_id, date, sender_email)
);
CREATE INDEX idx_rollup_digests_account_date ON rollup_digests(account_id, date);
CREATE INDEX idx_emails_folder_snoozed ON emails(folder_id, snooze_until) WHERE snooze_until > '';
CREATE INDEX idx_emails_folder_without_uid ON emails(folder_id) WHERE imap_uid IS NULL;
