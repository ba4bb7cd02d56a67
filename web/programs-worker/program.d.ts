// The programs' module, as emscripten builds it, which the build hands this
// worker's modules under a name of its own.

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
  // A file of the memory file system: its bytes are the first usedBytes of contents.
  export interface FileNode { contents: Uint8Array; usedBytes: number }
  export interface FileSystem {
    makedev(major: number, minor: number): number;
    registerDevice(dev: number, device: Device): void;
    mkdev(path: string, dev: number): void;
    mkdir(path: string): void;
    unlink(path: string): void;
    rmdir(path: string): void;
    chdir(path: string): void;
    open(path: string, flags: string): Stream;
    close(stream: Stream): void;
    getStream(fd: number): Stream;
    analyzePath(path: string): {object: FileNode | null};
    filesystems: {MEMFS: {expandFileStorage(node: FileNode, capacityBytes: number): void}};
    ErrnoError: new (errno: number) => Error;
  }
  export interface Program {
    FS: FileSystem;
    callMain(args: string[]): number;
    // An entry that may sleep, and goes on once woken: its value, once it has returned.
    ccall(name: string, returns: "number", types: ("string" | "number")[], args: (string | number)[],
          options: {async: true}): Promise<number>;
    Asyncify: {
      state: number;
      State: {Rewinding: number};
      // Sleeps from the import that calls it, until `wake`; that import is
      // then called again, and calls it again, to go on.
      handleSleep(start: (wake: (value: number) => void) => void): number;
    };
  }
  export interface Options {
    thisProgram: string;
    print(text: string): void;
    printErr(text: string): void;
    onExit(status: number): void;
    instantiateWasm(imports: WebAssembly.Imports,
                    receive: (instance: WebAssembly.Instance, module: WebAssembly.Module) => void): object;
  }
  export default function createPrograms(options: Options): Promise<Program>;
}

// The origin's private files as a worker writes them, which Debian's
// TypeScript does not yet know.
interface FileSystemSyncAccessHandle {
  write(buffer: ArrayBufferView, options: {at: number}): number;
  truncate(sizeBytes: number): void;
  flush(): void;
  close(): void;
}
interface FileSystemFileHandle {
  createSyncAccessHandle(): Promise<FileSystemSyncAccessHandle>;
}

// A buffer moved into a new one of the length given, this one let go of at
// once, which Debian's TypeScript does not yet know.
interface ArrayBuffer {
  transfer?(newByteLength?: number): ArrayBuffer;
}
