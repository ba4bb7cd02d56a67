// Runs the programs in a worker: qmarch, qmarch-midi or one of the module's
// own entries on a chosen song, in an instance of the module the page
// compiled: a fresh one for each run of a program, which ends with an exit,
// and one kept for the entries, which return.
import createPrograms from "qmarch-program";

/** @typedef {import("qmarch-program").FileSystem} FileSystem */
/** @typedef {import("qmarch-program").Program} Program */

/**
 * A song's bytes, as the program reads them: its size, and the bytes from an
 * offset on (as many as there are, up to `length`), all in bytes: at once,
 * or once the browser has read them.
 * @typedef {{size: number, read(at: number, length: number): Uint8Array | Promise<Uint8Array>}} Source
 */

/**
 * A chosen file, read as the program comes to each part of it, the worker
 * waiting for each read.
 * @param {Blob} file
 * @returns {Source}
 */
export function fileSource(file) {
  const reader = new FileReaderSync();
  return {size: file.size, read: (at, length) => new Uint8Array(reader.readAsArrayBuffer(file.slice(at, at + length)))};
}

/**
 * A song read by `readSlice` a slice at a time, each slice asked for as the
 * one before it is taken, so that the next is read while the program
 * decodes this one. Each slice is its reader's own, and is let go of as the
 * next is taken.
 * @param {number} size @param {(at: number, length: number) => Promise<Uint8Array>} readSlice
 * @returns {Source}
 */
export function readAhead(size, readSlice) {
  /** @type {{at: number, length: number, bytes: Promise<Uint8Array>} | null} */
  let next = null;
  /** @type {Promise<Uint8Array> | null} */
  let last = null;
  return {
    size,
    read(at, length) {
      // The slice given before is done with: its memory is let go of now,
      // not when the collector comes to it, which WebKit and Firefox put
      // off until slices of hundreds of MiB have piled up.
      last?.then((bytes) => /** @type {ArrayBuffer} */ (bytes.buffer).transfer?.(0), () => {});
      const bytes = next && next.at === at && next.length === length ? next.bytes : readSlice(at, length);
      next = at + length < size ? {at: at + length, length, bytes: readSlice(at + length, length)} : null;
      next?.bytes.catch(() => {});   // said if the program comes to it
      last = bytes;
      return bytes;
    },
  };
}

/**
 * A song whose last slice read is kept, for runs one after another that each
 * go on where the one before stopped: each reads on in the slice the one
 * before read, not the song again.
 * @param {Source} song @returns {Source}
 */
export function keptSlice(song) {
  let at = 0, slice = new Uint8Array(0);
  /** @param {number} from @param {number} length */
  const within = (from, length) => slice.subarray(from - at, from - at + length);
  return {
    size: song.size,
    read(from, length) {
      if (from >= at && from < at + slice.length) return within(from, length);
      const read = song.read(from, length);
      const keep = (/** @type {Uint8Array} */ bytes) => {
        at = from;
        slice = bytes;
        return within(from, length);
      };
      return read instanceof Promise ? read.then(keep) : keep(read);
    },
  };
}

/** A run made more than its `mostBytes` of output, and was ended. */
export class TooLarge extends Error {}

// A slice of a song: small enough that two take little memory, large enough
// that a long song takes few reads.
const SLICE_BYTES = 16 << 20;

// A song as a device the program reads like a file: each read is served from
// a slice of the song, read when the program comes to it, so that a song of
// any size takes the same memory, in few reads. A slice the browser is still
// reading has the run sleep until it comes, which only the module's entries
// may (they are built to); the read is then made again, and served from it.
/**
 * @param {Program} program @param {Source} song @param {boolean} mayWait
 * @returns {import("qmarch-program").Device}
 */
function songDevice(program, song, mayWait) {
  const {FS, Asyncify} = program;
  let at = 0, slice = new Uint8Array(0);
  /** @type {unknown} */
  let failed = null;
  return {
    open() {}, close() {},
    llseek(stream, offset, whence) {
      const position = [offset, stream.position + offset, song.size + offset][whence];
      if (!(position >= 0)) throw new FS.ErrnoError(28);   // EINVAL
      return position;
    },
    read(_, buffer, offset, length, position) {
      if (Asyncify.state === Asyncify.State.Rewinding) {
        Asyncify.handleSleep(() => {});   // woken: the slice has come, or its read failed
        if (failed) throw failed;
      } else if (position >= song.size) {
        return 0;
      } else if (position < at || position >= at + slice.length) {
        const read = song.read(position, SLICE_BYTES);
        if (read instanceof Promise) {
          if (!mayWait) throw new Error("a program's main cannot wait for its song to be read");
          Asyncify.handleSleep((wake) => read.then((bytes) => {
            at = position;
            slice = bytes;
            wake(0);
          }, (e) => {
            failed = e;
            wake(0);
          }));
          return 0;   // not taken: the run sleeps from here
        }
        at = position;
        slice = read;
      }
      const n = Math.max(0, Math.min(length, at + slice.length - position));
      buffer.set(slice.subarray(position - at, position - at + n), offset);
      return n;
    },
  };
}

/**
 * A run of the programs' module on a song: `thisProgram` is the name main
 * goes by ("qmarch" or "qmarch-midi"; the module's own entries take any
 * other); the song is a device named `name` in the instance's working
 * folder, so that what the program says names it. Each chunk the run writes
 * to standard output goes to `write`; `start(program, name)` starts the run
 * and gives what it returns, or a promise of it for an entry that may wait
 * for the song.
 * @typedef {object} Run
 * @property {string} thisProgram
 * @property {WebAssembly.Module} module
 * @property {Source} song
 * @property {string} name
 * @property {(chunk: Uint8Array) => void} write
 * @property {(program: Program, name: string) => number | Promise<number>} start
 * @property {number} [mostBytes]
 *   the most output the run may make, on standard output or in a file of
 *   the memory file system: past it, the run ends with TooLarge
 * @property {number} [fileBytes]
 *   about the size a file the run makes in the memory file system comes to,
 *   which it is given room for at once, not grown into
 */

/**
 * An instance of the module, and the run it serves: where standard output
 * goes, what standard error said, the status it exited with, if it did, and
 * the most output it may make.
 * @typedef {{write: (chunk: Uint8Array) => void, stderr: string, status: number | null, mostBytes: number,
 *            fileBytes: number, writtenBytes: number}} Serving
 * @typedef {{program: Program, run: Serving}} Instance
 */

// The programs' mains end each run with an exit, which ends their instance;
// the module's own entries return, and one instance serves them run after
// run, as making one costs more than a small song's run. An instance whose
// run threw or exited is never kept: what it holds is not known. The page
// compiles one module, which comes anew with each job (a module posted is
// a new object each time): the instance kept is of it.
const MAINS = new Set(["qmarch", "qmarch-midi"]);
/** @type {Instance | null} */
let kept = null;
let runs = 0;

/**
 * A fresh instance, standard output its output device and /songs its
 * working folder.
 * @param {string} thisProgram @param {WebAssembly.Module} module @returns {Promise<Instance>}
 */
async function instantiate(thisProgram, module) {
  // An instance that cannot be made (no memory for it, say) fails the run,
  // which emscripten would otherwise wait for.
  /** @type {(reason: unknown) => void} */
  let failed = () => {};
  /** @type {Promise<never>} */
  const failure = new Promise((_, reject) => { failed = reject; });
  /** @type {Serving} */
  const idle = {write: () => {}, stderr: "", status: null, mostBytes: Infinity, fileBytes: 0, writtenBytes: 0};
  /** @type {Instance} */
  const instance = {run: idle, program: await Promise.race([failure, createPrograms({
    thisProgram,
    print: () => {},
    printErr: (text) => { instance.run.stderr += text + "\n"; },
    onExit: (code) => { instance.run.status = code; },
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(module, imports).then((made) => receive(made, module), failed);
      return {};
    },
  })])};
  const FS = instance.program.FS, output = FS.makedev(64, 0);
  // A file of the memory file system grows by an eighth past its first MiB,
  // each time copied whole: a MIDI file of 35 MB would be copied some thirty
  // times. Given the room it is expected to take, it is copied not at all,
  // and past that, doubled, about once.
  const memfs = FS.filesystems.MEMFS, expand = memfs.expandFileStorage;
  memfs.expandFileStorage = (node, capacityBytes) => {
    const {mostBytes, fileBytes} = instance.run;
    if (capacityBytes > mostBytes) throw new TooLarge();
    const heldBytes = node.contents ? node.contents.length : 0;
    expand(node, capacityBytes > heldBytes ? Math.max(capacityBytes, 2 * heldBytes, Math.min(fileBytes, mostBytes))
                                           : capacityBytes);
  };
  FS.registerDevice(output, {
    open() {}, close() {}, read() { return 0; },
    write(_, heap, offset, length) {
      if ((instance.run.writtenBytes += length) > instance.run.mostBytes) throw new TooLarge();
      instance.run.write(new Uint8Array(heap.buffer, heap.byteOffset + offset, length));
      return length;
    },
  });
  FS.mkdev("/dev/output", output);
  // Standard output, descriptor 1, becomes the output device: a file opened
  // takes the lowest free descriptor.
  FS.close(FS.getStream(1));
  FS.open("/dev/output", "w");
  FS.mkdir("/songs");
  FS.chdir("/songs");
  return instance;
}

/**
 * Runs the programs' module on a song. Gives the exit status, and what the
 * program wrote to standard error.
 * @param {Run} run
 */
export async function runProgram({thisProgram, module, song, name, write, start, mostBytes = Infinity,
                                  fileBytes = 0}) {
  const entry = !MAINS.has(thisProgram);
  const instance = entry && kept ? kept : await instantiate(thisProgram, module);
  kept = null;
  const {program} = instance, FS = program.FS;
  /** @type {Serving} */
  const serving = instance.run = {write, stderr: "", status: null, mostBytes, fileBytes, writtenBytes: 0};
  // Each run in a folder of its own, so that no song's name meets another's
  // in an instance kept; a song of a folder is named by its path inside it.
  const home = `/songs/${runs++}`, folders = name.split("/").slice(0, -1);
  FS.mkdir(home);
  FS.chdir(home);
  folders.forEach((_, i) => FS.mkdir(folders.slice(0, i + 1).join("/")));
  const device = FS.makedev(64, 1);
  FS.registerDevice(device, songDevice(program, song, entry));
  FS.mkdev(name, device);
  let returned = false;
  try {
    const value = await start(program, name);
    returned = serving.status === null;
    if (returned) serving.status = value;
  } catch (e) {
    if (serving.status === null) throw e;
  }
  if (entry && returned) {
    FS.unlink(name);
    folders.map((_, i) => folders.slice(0, i + 1).join("/")).reverse().forEach((folder) => FS.rmdir(folder));
    FS.chdir("/songs");
    FS.rmdir(home);
    kept = instance;
  }
  return {status: /** @type {number} */ (serving.status), stderr: serving.stderr};
}

/**
 * Calls one of the module's own functions, which may sleep while the song's
 * next slice is read, and gives what it returns once it has.
 * @param {Program} program @param {string} entry
 * @param {("string" | "number")[]} types @param {(string | number)[]} args
 * @returns {Promise<number>}
 */
export const callEntry = (program, entry, types, args) => program.ccall(entry, "number", types, args, {async: true});

/**
 * Runs one of the module's own functions, `entry`, on a song, and gives the
 * text it wrote on standard output.
 * @param {Omit<Run, "write" | "start"> & {entry: string}} run
 */
export async function runForText({entry, ...run}) {
  let text = "";
  const decoder = new TextDecoder();
  await runProgram({...run, write: (chunk) => { text += decoder.decode(chunk, {stream: true}); },
                    start: (program, songName) => callEntry(program, entry, ["string"], [songName])});
  return text + decoder.decode();
}
