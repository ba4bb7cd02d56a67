// What the build hands the page's modules under names of its own.

// The programs' WebAssembly, for the page to compile once.
declare module "qmarch-wasm" {
  const bytes: Uint8Array;
  export default bytes;
}

// The workers' script, bundled, for the page to start them from.
declare module "qmarch-worker" {
  const source: string;
  export default source;
}

// The sound worker's script, bundled with its SoundFont synthesizer.
declare module "qmarch-sound-worker" {
  const source: string;
  export default source;
}

// The FLAC worker's script, bundled with libFLAC.
declare module "qmarch-flac-worker" {
  const source: string;
  export default source;
}
