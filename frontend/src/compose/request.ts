// What opens the composer: a new message, an answer to or a forward of a stored one, or a saved
// draft taken up again.
export type ComposeRequest =
  | { mode: 'new'; to?: string[]; subject?: string; body?: string }
  | { mode: 'reply' | 'replyAll' | 'forward'; emailId: string }
  | { mode: 'draft'; emailId: string };
