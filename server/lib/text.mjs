// Text that may be kept and shown: no control character and no surrogate without its partner
// (not text at all). Written as a pattern rather than with String.isWellFormed(), which Node
// gained only in version 20.
const UNCLEAN = /[\u0000-\u001f\u007f\p{Cs}]/u;

export function isCleanText(text) {
  return !UNCLEAN.test(text);
}
