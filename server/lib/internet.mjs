import { MESSAGES } from './messages.mjs';
import { isCleanText } from './text.mjs';

export const MODES = Object.freeze(['local', 'velkora', 'custom']);

// How long the "velkora" mode stays "connecting" before it reports that the product's internet
// service could not be reached (it is not available from the development runtime).
export const VELKORA_CONNECT_MS = 2000;

const MAX_TOKEN_LENGTH = 8192;

// A custom address is an https address made of a host name and an optional port: no user part,
// no path other than a lone "/", no query and no fragment. Answers the normalised address, or
// null when the text is not such an address.
export function parseCustomUrl(text) {
  if (typeof text !== 'string') return null;
  const trimmed = text.trim();
  if (!/^https:\/\/[^/?#@\s\\]+\/?$/i.test(trimmed)) return null;
  let url;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.hostname === '' || url.username !== '' || url.password !== '') return null;
  if (url.pathname !== '/' || url.search !== '' || url.hash !== '') return null;
  return url.href;
}

// Checks the body of POST /api/internet against the current settings. Answers { error } with a
// message for the user, or { mode, customUrl, tunnelToken } to apply, where tunnelToken is null
// when the body brings none.
export function readInternetRequest(body, current) {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) return { error: MESSAGES.BODY_NOT_OBJECT };
  if (typeof body.mode !== 'string' || !MODES.includes(body.mode)) return { error: MESSAGES.UNKNOWN_MODE };
  const given = body.customUrl ?? '';
  if (typeof given !== 'string') return { error: MESSAGES.CUSTOM_URL_INVALID };
  const parsed = parseCustomUrl(given);
  let customUrl;
  if (body.mode === 'custom') {
    if (parsed === null) return { error: MESSAGES.CUSTOM_URL_INVALID };
    customUrl = parsed;
  } else {
    // The other modes do not use the address; a valid one is remembered, an empty field forgets
    // it, and anything else leaves the remembered one alone.
    customUrl = parsed ?? (given.trim() === '' ? '' : current.customUrl);
  }
  const token = body.tunnelToken ?? '';
  if (typeof token !== 'string') return { error: MESSAGES.TUNNEL_TOKEN_INVALID };
  const tunnelToken = token.trim();
  // Control characters, and a surrogate without its partner (not text at all), make no token.
  if (tunnelToken.length > MAX_TOKEN_LENGTH || !isCleanText(tunnelToken)) {
    return { error: MESSAGES.TUNNEL_TOKEN_INVALID };
  }
  return { mode: body.mode, customUrl, tunnelToken: tunnelToken === '' ? null : tunnelToken };
}

// The live state of internet access as the health answer reports it.
export class InternetAccess {
  constructor({ mode, customUrl, hasCustomToken }, connectMs = VELKORA_CONNECT_MS) {
    this.connectMs = connectMs;
    this.hasCustomToken = hasCustomToken;
    this.timer = null;
    this.apply(mode, customUrl);
  }

  apply(mode, customUrl) {
    clearTimeout(this.timer);
    this.timer = null;
    this.mode = MODES.includes(mode) ? mode : 'local';
    this.customUrl = typeof customUrl === 'string' ? customUrl : '';
    if (this.mode === 'custom' && parseCustomUrl(this.customUrl) !== null) {
      this.state = 'online';
    } else if (this.mode === 'velkora') {
      this.state = 'connecting';
      this.timer = setTimeout(() => {
        this.timer = null;
        this.state = 'error';
      }, this.connectMs);
      this.timer.unref();
    } else if (this.mode === 'custom') {
      this.state = 'error';
    } else {
      this.state = 'local';
    }
  }

  report() {
    const report = { state: this.state, mode: this.mode, customUrl: this.customUrl, hasCustomToken: this.hasCustomToken };
    if (this.state === 'online') report.publicUrl = this.customUrl;
    return report;
  }

  stop() {
    clearTimeout(this.timer);
    this.timer = null;
  }
}
