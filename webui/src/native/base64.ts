// Bytes to and from standard base64 (RFC 4648 alphabet, "=" padding, nothing else), the form the
// native side takes and gives for files: MIDI for takes and exports, picked and dropped files.

const standardBase64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

export function bytesToBase64(bytes: Uint8Array): string {
  // btoa takes a string of byte-valued characters; build it in slices so large files do not
  // overflow the argument list of fromCharCode.
  let binary = "";
  const slice = 0x8000;
  for (let i = 0; i < bytes.length; i += slice) binary += String.fromCharCode(...bytes.subarray(i, i + slice));
  return btoa(binary);
}

/** The bytes of a standard base64 text, or null when it is not one (white space included). */
export function base64ToBytes(text: string): Uint8Array | null {
  if (text.length % 4 !== 0 || !standardBase64.test(text)) return null;
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
