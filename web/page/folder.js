// A folder chosen or dropped: every file in it, at any depth, read once by
// the decoder (SongSummary) in the order of their paths, in the background.
// Each song becomes a row of the table of songs, which opens its full result;
// the files that are not songs are counted in one line, and listed on
// request. Clear, or another folder, ends the work still to come.
import {count, createShowPace, element, say} from "./dom.js";
import {Dropped, askAhead} from "./jobs.js";
import {zipButton} from "./zipping.js";

/**
 * A file of the folder and its path inside it.
 * @typedef {{file: File, path: string}} FolderFile
 */
/**
 * @typedef {{path: string, file: File, summary: Summary, row: HTMLTableRowElement}} Row
 */

// The table's columns: a heading, and a row's value there, which sorts it.
/** @type {[string, (row: Row, ticksPerSecond: number) => string | number][]} */
const COLUMNS = [
  ["Song", (r) => r.path],
  ["Outcome", (r) => (r.summary.ended === 0 ? "whole" : `damaged: ${r.summary.lastLine}`)],
  ["Events", (r) => r.summary.events],
  ["Notes", (r) => r.summary.notes],
  ["Channels", (r) => channelsOf(r.summary.channels)],
  ["Ticks", (r) => r.summary.lengthTicks],
  ["Seconds", (r, ticksPerSecond) => Math.round(r.summary.lengthTicks / ticksPerSecond * 10) / 10],
  ["Left out", (r) => r.summary.leftOut],
];

const SECONDS = COLUMNS.findIndex(([name]) => name === "Seconds");

// A long table costs an engine's layout dearly for every row (Chromium some
// tens of KiB a row): the rows go in groups of about this many, each a tbody
// that the browser lays out only near the view once there are more than one
// (the table "grouped", style.css).
const GROUP_ROWS = 200;

/** @param {number} n */
const notSongs = (n) => `${count(n, "file")} ${n === 1 ? "is not a song" : "are not songs"}`;

/** @param {number} mask */
function channelsOf(mask) {
  const channels = [];
  for (let c = 0; c < 16; c++) if (mask >> c & 1) channels.push(c);
  return channels.join(", ");
}

/**
 * Every file under the entries dropped, with its path.
 * @param {FileSystemEntry[]} entries @returns {Promise<FolderFile[]>}
 */
export async function filesUnder(entries) {
  /** @type {FolderFile[]} */
  const found = [];
  /** @param {FileSystemEntry} entry */
  async function walk(entry) {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => /** @type {FileSystemFileEntry} */ (entry).file(resolve, reject));
      found.push({file, path: entry.fullPath.replace(/^\//, "")});
      return;
    }
    const reader = /** @type {FileSystemDirectoryEntry} */ (entry).createReader();
    for (;;) {
      /** @type {FileSystemEntry[]} */
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) return;
      for (const inner of batch) await walk(inner);
    }
  }
  for (const entry of entries) await walk(entry);
  return found;
}

/**
 * A row of a song: its path, which opens its full result, and its cells.
 * @param {string} path @param {File} file @param {Summary} summary @param {(file: File) => void} open
 * @returns {Row}
 */
function createRow(path, file, summary, open) {
  const row = element("tr", {}), entry = {path, file, summary, row};
  const opener = element("button", {type: "button", className: "open"}, path);
  opener.addEventListener("click", () => open(new File([file], path)));
  row.append(element("td", {}, opener));
  return entry;
}

/**
 * The table of one folder's songs, its rows kept in the order chosen, and
 * the line of the files that are not songs.
 * @param {() => number} ticksPerSecond
 */
function createTable(ticksPerSecond) {
  /** @type {Row[]} */
  const rows = [];
  /** @type {string[]} */
  const others = [];
  let sortedBy = 0, ascending = true;
  const othersLine = element("p", {className: "others"});
  const headings = COLUMNS.map(([name], i) => {
    const button = element("button", {type: "button"}, name);
    button.addEventListener("click", () => {
      ascending = sortedBy === i ? !ascending : true;
      sortedBy = i;
      sort();
      say(`Songs sorted by ${name.toLowerCase()}, ${ascending ? "ascending" : "descending"}.`);
    });
    return element("th", {scope: "col"}, button);
  });
  const table = element("table", {}, element("caption", {}, "The folder's songs"),
                        element("thead", {}, element("tr", {}, ...headings)));
  table.dataset.songs = "";

  // The row goes before `next`, in its group, or at the end; a group grown
  // to twice its size is split in two.
  /** @param {HTMLTableRowElement} row @param {HTMLTableRowElement | undefined} next */
  function insertRow(row, next) {
    let group = next ? /** @type {HTMLTableSectionElement} */ (next.parentElement) : table.tBodies[table.tBodies.length - 1];
    if (!group) table.append(group = element("tbody", {}));
    group.insertBefore(row, next ?? null);
    if (group.rows.length > 2 * GROUP_ROWS) group.after(element("tbody", {}, ...[...group.rows].slice(GROUP_ROWS)));
    table.classList.toggle("grouped", table.tBodies.length > 1);
  }

  /** @param {Row} a @param {Row} b */
  function compare(a, b) {
    const rate = ticksPerSecond(), [, value] = COLUMNS[sortedBy], x = value(a, rate), y = value(b, rate);
    return (x < y ? -1 : x > y ? 1 : 0) * (ascending ? 1 : -1);
  }

  function sort() {
    rows.sort(compare);
    headings.forEach((th, i) => (i === sortedBy ? th.setAttribute("aria-sort", ascending ? "ascending" : "descending")
                                                 : th.removeAttribute("aria-sort")));
    for (const group of [...table.tBodies]) group.remove();
    for (let at = 0; at < rows.length; at += GROUP_ROWS)
      table.append(element("tbody", {}, ...rows.slice(at, at + GROUP_ROWS).map((r) => r.row)));
    table.classList.toggle("grouped", table.tBodies.length > 1);
  }
  sort();

  /** @param {Row} entry */
  function place(entry) {
    const rate = ticksPerSecond(), {row, summary} = entry;
    row.append(...COLUMNS.slice(1).map(([, value]) => element("td", {}, String(value(entry, rate)))));
    row.dataset.song = entry.path;
    if (summary.ended === 1) row.dataset.faultOffset = String(summary.faultOffsetBytes);
    let low = 0, high = rows.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (compare(rows[middle], entry) <= 0) low = middle + 1;
      else high = middle;
    }
    rows.splice(low, 0, entry);
    insertRow(row, rows[low + 1]?.row);
  }

  /** @type {Row[]} */
  let coming = [];
  let othersShown = 0;

  return {
    table, othersLine, rows, others,
    /** @param {Row} entry */
    add(entry) {
      coming.push(entry);
    },
    // The rows that came go into their places, so that a folder of
    // thousands of songs is not sorted again for each; the line of the
    // files that are not songs counts those that came.
    show() {
      for (const entry of coming) place(entry);
      coming = [];
      if (others.length === othersShown) return;
      othersShown = others.length;
      const list = element("button", {type: "button"}, "List them");
      list.addEventListener("click", () => list.replaceWith(element("ul", {}, ...others.map((p) => element("li", {}, p)))));
      othersLine.replaceChildren(`${notSongs(others.length)}. `, list);
    },
    // The seconds at a new rate; the order stays, as every song's seconds
    // change in the same proportion.
    retime() {
      const rate = ticksPerSecond(), [, seconds] = COLUMNS[SECONDS];
      for (const entry of rows) entry.row.cells[SECONDS].textContent = String(seconds(entry, rate));
    },
    /** @param {string} path */
    addOther(path) {
      others.push(path);
    },
  };
}

/**
 * The table of songs of the folder last chosen.
 * @param {HTMLElement} place  where it goes
 * @param {import("./zipping.js").ZipWork & {lister: import("./jobs.js").JobQueue}} work
 * @param {(file: File) => void} open  shows a song's full result, the file named by its path
 */
export function createSongTable(place, work, open) {
  /** @type {AbortController | null} */
  let jobs = null;

  /** @param {FolderFile[]} found */
  async function show(found) {
    clear();
    const mine = jobs = new AbortController(), songs = createTable(work.rate.ticksPerSecond);
    work.rate.listen(songs.retime, mine.signal);
    found.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    const progress = element("progress", {max: found.length, value: 0, ariaLabel: "Files of the folder read"});
    const doing = element("span", {}, `Reading ${count(found.length, "file")}…`);
    place.replaceChildren(element("p", {className: "reading"}, doing, " ", progress), songs.othersLine, songs.table);
    // Rows go into the table a few times a second, not one by one: each
    // change to a long table has the browser lay all of it out again.
    const due = createShowPace();
    const summaries = askAhead(found.length, (i) => work.lister.run({kind: "summary", file: found[i].file,
                                                                     name: found[i].file.name}, mine.signal));
    for (const [i, {file, path}] of found.entries()) {
      try {
        const summary = await summaries(i);
        if (summary.ended === 2) songs.addOther(path);
        else songs.add(createRow(path, file, summary, open));
      } catch (e) {
        if (e instanceof Dropped) return;
        songs.addOther(`${path} (could not be read)`);
      }
      if (due() || i === found.length - 1) {
        songs.show();
        progress.value = i + 1;
      }
    }
    const {rows, others} = songs;
    doing.textContent = `${count(found.length, "file")} read: ${count(rows.length, "song")}; ${notSongs(others.length)}.`;
    say(doing.textContent);
    if (rows.length === 0) return;
    const folder = found[0].path.split("/")[0], byPath = () => [...rows].sort((a, b) => (a.path < b.path ? -1 : 1));
    const midiZip = element("span", {}, zipButton(byPath, "midi", folder, work, mine.signal));
    songs.othersLine.before(element("p", {className: "zips"}, midiZip, " ",
                                    zipButton(byPath, "save", folder, work, mine.signal)));
    // A zip of MIDI files made at the old rate is no longer what the button
    // would make.
    work.rate.listen(() => midiZip.replaceChildren(zipButton(byPath, "midi", folder, work, mine.signal)), mine.signal);
  }

  function clear() {
    jobs?.abort();
    jobs = null;
    place.replaceChildren();
  }

  return {show, clear};
}
