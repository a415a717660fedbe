// A one-bar Standard MIDI File (format 0, one note) that proves the take and drag methods.

function u32(n: number): number[] {
  return [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];
}

export function demoTakeMidi(): Uint8Array {
  const track = [
    0x00,
    0xff,
    0x51,
    0x03,
    0x07,
    0xa1,
    0x20, // tempo 120 BPM
    0x00,
    0x90,
    0x3c,
    0x64, // note on C4
    0x83,
    0x60,
    0x80,
    0x3c,
    0x40, // note off after 480 ticks
    0x00,
    0xff,
    0x2f,
    0x00, // end of track
  ];
  const header = [0x4d, 0x54, 0x68, 0x64, ...u32(6), 0x00, 0x00, 0x00, 0x01, 0x01, 0xe0];
  return new Uint8Array([...header, 0x4d, 0x54, 0x72, 0x6b, ...u32(track.length), ...track]);
}

export function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}
