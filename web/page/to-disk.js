// Files larger than the page makes in memory, written to disk as they are
// made, where the engine lets a page opened from a file write to disk: into
// a file of the page's own (the origin's private file system, which Firefox
// gives it), then saved as any other download; or into the file the user
// picks (Chromium's save picker). WebKit gives neither. A listing is written
// by the programs' worker: into a file of the page's own as it runs, or, for
// a picked file, handed over a part at a time, the worker making the next
// part while the page writes one and going no further ahead, so that memory
// stays flat however slow the disk. A WAV file is written by the page, as
// its sound comes.
import {words} from "./dom.js";

/**
 * A file written to disk as it is made: what a job of the programs' worker
 * is told of it and how it hands over a part, the page's own writes, the
 * file's end, and its undoing.
 * @typedef {object} DiskFile
 * @property {{storedAs: string} | {inParts: true}} task
 * @property {(bytes: Uint8Array) => Promise<void>} onPart  resolves once the part is written
 * @property {(bytes: Uint8Array, atBytes?: number) => Promise<void>} write
 *   the next bytes, or those at an offset, from which it then goes on
 * @property {() => Promise<Blob | null>} finish
 *   the file of the page's own, once whole, to save as a download; null for
 *   one the user picked, once closed
 * @property {() => void} abandon  after a failure, or once the file is not wanted
 * @property {string} savedAs  the name it is saved as
 */

const privateFiles = navigator.storage?.getDirectory?.().then(() => true, () => false) ?? Promise.resolve(false);

/** @type {Set<string>} the page's own files, each removed once its result goes */
const stored = new Set();
let nextStored = 0;
const pageMark = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;

/** @param {string} name */
async function removeStored(name) {
  stored.delete(name);
  try {
    await (await navigator.storage.getDirectory()).removeEntry(name);
  } catch {
    // gone already, or still being written by a worker that is ending
  }
}
addEventListener("pagehide", () => { for (const name of stored) removeStored(name); });

/**
 * A file's writes through a stream, opened at the first.
 * @param {() => Promise<FileSystemFileHandle>} handle
 */
function streamWrites(handle) {
  /** @type {Promise<WritableStreamDefaultWriter<Uint8Array | WriteAt>> | null} */
  let writer = null;
  const opened = () => (writer ??= handle().then(async (file) => (await file.createWritable()).getWriter()));
  return {
    /** @param {Uint8Array} bytes @param {number} [atBytes] */
    write: async (bytes, atBytes) =>
      (await opened()).write(atBytes === undefined ? bytes : {type: "write", position: atBytes, data: bytes}),
    close: async () => { if (writer) await (await writer).close(); },
    abort: () => { writer?.then((opened) => opened.abort()).catch(() => {}); },
  };
}

/**
 * A file of the page's own, kept until `signal` ends it.
 * @param {string} savedAs @param {AbortSignal} signal @returns {DiskFile}
 */
function storedFile(savedAs, signal) {
  const name = `${pageMark}-${nextStored++}`;
  stored.add(name);
  const remove = () => removeStored(name);
  signal.addEventListener("abort", remove, {once: true});
  const handle = async () => (await navigator.storage.getDirectory()).getFileHandle(name, {create: true});
  const writes = streamWrites(handle);
  return {
    task: {storedAs: name}, savedAs, onPart: async () => {},
    write: writes.write,
    async finish() {
      await writes.close();
      return (await handle()).getFile();
    },
    abandon() {
      writes.abort();
      signal.removeEventListener("abort", remove);
      remove();
    },
  };
}

/**
 * The file the user picks.
 * @param {FileSystemFileHandle} picked @returns {DiskFile}
 */
function pickedFile(picked) {
  const writes = streamWrites(async () => picked);
  return {
    task: {inParts: true}, savedAs: picked.name,
    onPart: (bytes) => writes.write(bytes),
    write: writes.write,
    finish: async () => {
      await writes.close();
      return null;
    },
    abandon: writes.abort,
  };
}

/**
 * Whether the engine gives the page a way to disk at all.
 * @returns {Promise<boolean>}
 */
export const writesToDisk = async () => (await privateFiles) || Boolean(window.showSaveFilePicker);

/**
 * A file of the page's own, for a worker to write a file into that is part
 * of another (a zip's member), where the engine gives one; else null.
 * @param {string} savedAs @param {AbortSignal} signal @returns {Promise<DiskFile | null>}
 */
export const pageFileOr = async (savedAs, signal) => ((await privateFiles) ? storedFile(savedAs, signal) : null);

/**
 * Where a file too large to make in memory is made, asked for in the click
 * that saves it: null where the engine gives no way to disk. A user who
 * picks no file ends it with the picker's AbortError.
 * @param {string} savedAs  the name it is saved as, or suggested
 * @param {AbortSignal} signal  ends what the file needs
 * @returns {Promise<DiskFile | null>}
 */
async function fileOnDisk(savedAs, signal) {
  if (await privateFiles) return storedFile(savedAs, signal);
  if (!window.showSaveFilePicker) return null;
  return pickedFile(await window.showSaveFilePicker({suggestedName: savedAs}));
}

/**
 * A result's file too large to make in memory, to be made on disk instead,
 * where the engine gives a way there: null where it gives none; false where
 * the user picked no file, or the picker failed, which the result then says.
 * @param {import("./result.js").Result} result @param {string} savedAs
 * @returns {Promise<DiskFile | null | false>}
 */
export async function diskFileIfAny(result, savedAs) {
  try {
    return await fileOnDisk(savedAs, result.signal);
  } catch (e) {
    if (!(e instanceof DOMException && e.name === "AbortError")) result.showTrouble(`Could not save ${savedAs}: ${words(e)}`);
    return false;
  }
}

/**
 * As diskFileIfAny, but where the engine gives no way to disk, the result
 * says why not, `refused`: null, with nothing to make.
 * @param {import("./result.js").Result} result @param {string} savedAs @param {string} refused
 * @returns {Promise<DiskFile | null>}
 */
export async function diskFileOr(result, savedAs, refused) {
  const disk = await diskFileIfAny(result, savedAs);
  if (disk === null) result.showTrouble(refused);
  return disk || null;
}
