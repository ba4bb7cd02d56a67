// Files larger than the page makes in memory, written to disk as they are
// made, where the engine lets a page opened from a file write to disk: into
// a file of the page's own (the origin's private file system, which Firefox
// gives it), written by the worker as it runs and then saved as any other
// download; or into the file the user picks (Chromium's save picker), a part
// at a time as the worker hands them over, each part made once the one
// before is written, so that memory stays flat however slow the disk.
// WebKit gives neither.

/**
 * A file made on disk as it is made: what its job is told, a part handed
 * over, its end, and its undoing.
 * @typedef {object} DiskFile
 * @property {{storedAs: string} | {inParts: true}} task
 * @property {(bytes: Uint8Array) => Promise<void>} onPart  resolves once the part is written
 * @property {(made: Blob | null) => Promise<Blob | null>} finish
 *   the file of the page's own, once made, to save as a download; null for
 *   one the user picked, once all of it is written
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
 * A file of the page's own, kept until `signal` ends it.
 * @param {string} savedAs @param {AbortSignal} signal @returns {DiskFile}
 */
function storedFile(savedAs, signal) {
  const name = `${pageMark}-${nextStored++}`;
  stored.add(name);
  const remove = () => removeStored(name);
  signal.addEventListener("abort", remove, {once: true});
  return {
    task: {storedAs: name}, savedAs, onPart: async () => {},
    finish: async (made) => made,
    abandon() {
      signal.removeEventListener("abort", remove);
      remove();
    },
  };
}

/**
 * The file the user picks, written a part at a time.
 * @param {FileSystemFileHandle} picked @returns {Promise<DiskFile>}
 */
async function pickedFile(picked) {
  const writer = (await picked.createWritable()).getWriter();
  return {
    task: {inParts: true}, savedAs: picked.name,
    onPart: (bytes) => writer.write(bytes),
    finish: async () => {
      await writer.close();
      return null;
    },
    abandon: () => { writer.abort().catch(() => {}); },
  };
}

/**
 * Where a file too large to make in memory is made, asked for in the click
 * that saves it: null where the engine gives no way to disk. A user who
 * picks no file ends it with the picker's AbortError.
 * @param {string} savedAs  the name it is saved as, or suggested
 * @param {AbortSignal} signal  ends what the file needs
 * @returns {Promise<DiskFile | null>}
 */
export async function fileOnDisk(savedAs, signal) {
  if (await privateFiles) return storedFile(savedAs, signal);
  if (!window.showSaveFilePicker) return null;
  return pickedFile(await window.showSaveFilePicker({suggestedName: savedAs}));
}

/** @param {unknown} e  why a file on disk was not made: the user picked none */
export const pickedNone = (e) => e instanceof DOMException && e.name === "AbortError";
