// One calm colour per track, distinct on the dark background and from the accent.
const colours = ["#6fd3ae", "#f2b96b", "#8fb3ff", "#f28b9b", "#c79bf2", "#7fd6e8", "#e8d27f", "#a3d67f"];

export function trackColour(index: number): string {
  return colours[((index % colours.length) + colours.length) % colours.length] as string;
}
