// What the page and its workers hand each other, and what the build gives
// the page's modules.

// The programs, qmarch and qmarch-midi, as emscripten builds them.
declare module "qmarch-program" {
  export interface Stream { position: number }
  export interface Device {
    open(stream: Stream): void;
    close(stream: Stream): void;
    read(stream: Stream, buffer: Uint8Array, offset: number, length: number, position: number): number;
    write?(stream: Stream, buffer: Uint8Array, offset: number, length: number, position: number): number;
    llseek?(stream: Stream, offset: number, whence: number): number;
  }
  export interface FileSystem {
    makedev(major: number, minor: number): number;
    registerDevice(dev: number, device: Device): void;
    mkdev(path: string, dev: number): void;
    mkdir(path: string): void;
    chdir(path: string): void;
    open(path: string, flags: string): Stream;
    close(stream: Stream): void;
    getStream(fd: number): Stream;
    ErrnoError: new (errno: number) => Error;
  }
  export interface Program {
    FS: FileSystem;
    callMain(args: string[]): number;
    ccall(name: string, returns: "number", types: "string"[], args: string[]): number;
  }
  export interface Options {
    thisProgram: string;
    print(text: string): void;
    printErr(text: string): void;
    onExit(status: number): void;
    instantiateWasm(imports: WebAssembly.Imports,
                    receive: (instance: WebAssembly.Instance, module: WebAssembly.Module) => void): object;
  }
  export default function Qmarch(options: Options): Promise<Program>;
}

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

// A job for a worker: what to run on which song.
type JobKind = "list" | "save" | "midi" | "draw";
interface Task {
  kind: JobKind;
  file: File;
  name: string;
  rate?: number;
}
interface Posted extends Task {
  id: number;
  module: WebAssembly.Module;
}

// A worker's answers, each naming its job: its progress, its value or why it
// failed; or, where a worker may not read a chosen file itself, a request
// that the page read it up to `end`.
type Answer =
  | {id: number; type: "progress"; value: number}
  | {id: number; type: "done"; value: unknown}
  | {id: number; type: "failed"; message: string}
  | {id: number; type: "read"; end: number};
// The page's reply to "read".
type Handed = {id: number; type: "bytes"; bytes: ArrayBuffer} | {id: number; type: "unreadable"; message: string};

// A job's value, by its kind.
interface Listed {
  status: number;
  size: number;
  stderr: string;
  preview: string;
  tail: string;
}
interface Made {
  status: number;
  stderr: string;
  file: Blob;
}
interface Roll {
  ticks: number;
  notes: number;
  bitmap?: ImageBitmap;
  channels?: number[];
  colours?: string[];
  low?: number;
  high?: number;
  span?: number;
}
