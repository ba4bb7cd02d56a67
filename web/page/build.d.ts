// What the build hands the page's modules under names of its own, each
// packed with gzip (unpack.js).

// The programs' WebAssembly, for the page to compile once.
declare module "qmarch-wasm" {
  const packed: Uint8Array;
  export default packed;
}

// The workers' script, bundled, for the page to start them from.
declare module "qmarch-worker" {
  const packed: Uint8Array;
  export default packed;
}

// The sound worker's script, bundled with its SoundFont synthesizer.
declare module "qmarch-sound-worker" {
  const packed: Uint8Array;
  export default packed;
}

// The FLAC worker's script, bundled with libFLAC.
declare module "qmarch-flac-worker" {
  const packed: Uint8Array;
  export default packed;
}

// The browser's own gzip, which Debian's TypeScript does not yet know.
declare class DecompressionStream extends TransformStream<Uint8Array, Uint8Array> {
  constructor(format: "gzip" | "deflate" | "deflate-raw");
}

// The file system access that Debian's TypeScript does not yet know: the
// save picker, and a picked file written through a stream.
interface Window {
  showSaveFilePicker?(options: {suggestedName: string}): Promise<FileSystemFileHandle>;
}
// A write at an offset, from which the stream then goes on.
type WriteAt = {type: "write"; position: number; data: Uint8Array};
interface FileSystemFileHandle {
  createWritable(): Promise<WritableStream<Uint8Array | WriteAt>>;
}
