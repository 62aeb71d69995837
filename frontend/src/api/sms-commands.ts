// The command table of SMS sending and history: arguments and results as the back end encodes them.

export interface SmsTemplate {
  id: string;
  name: string;
  body: string;
  created_at: string;
}

export interface SmsSender {
  sender: string;
  message_type: 'eco' | 'pro' | string;
  is_default: boolean;
}

export interface SmsHistoryEntry {
  id: string;
  recipients: string[];
  message: string;
  sender: string | null;
  message_type: string | null;
  flash: boolean;
  fast: boolean;
  scheduled_at: string | null;
  sent_at: string;
  success: boolean;
  message_id: string | null;
  error_code: number | null;
  error_message: string | null;
}

export interface SmsSettings {
  enabled: boolean;
  default_sender: string | null;
  default_phone_prefix: string | null;
  has_api_key: boolean;
}

export interface SmsAccountInfo {
  username: string;
  points: number;
  account_type: string;
}

export interface SmsSendResult {
  success: boolean;
  message_id: string | null;
  error_code: number | null;
  error_message: string | null;
}

export interface SmsHistoryFilter {
  search?: string | null;
  recipientFilter?: string | null;
}

type None = Record<string, never>;

export interface SmsCommands {
  smsapi_send_sms: {
    args: {
      recipients: string[];
      message: string;
      sender?: string | null;
      flash: boolean;
      scheduledAt?: string | null;
      messageType?: string | null;
      fast: boolean;
    };
    result: SmsSendResult;
  };
  smsapi_get_config: { args: None; result: SmsSettings };
  smsapi_get_senders: { args: None; result: SmsSender[] };
  smsapi_save_config: {
    args: { enabled: boolean; defaultSender?: string | null; defaultPhonePrefix?: string | null };
    result: null;
  };
  smsapi_get_history: {
    args: SmsHistoryFilter & { sortAsc: boolean; offset: number; limit: number };
    result: SmsHistoryEntry[];
  };
  smsapi_save_api_key: { args: { apiKey: string }; result: null };
  smsapi_delete_api_key: { args: None; result: null };
  smsapi_verify_api_key: { args: None; result: SmsAccountInfo };
  smsapi_get_account_info: { args: None; result: SmsAccountInfo };
  smsapi_get_history_count: { args: SmsHistoryFilter; result: number };
  smsapi_list_sms_templates: { args: None; result: SmsTemplate[] };
  smsapi_create_sms_template: { args: { name: string; body: string }; result: SmsTemplate };
  smsapi_update_sms_template: { args: { id: string; name: string; body: string }; result: null };
  smsapi_delete_sms_template: { args: { id: string }; result: null };
}
