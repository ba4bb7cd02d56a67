// Where a damaged song breaks: the bytes around its fault as the decoder read
// them, each event's bytes together with the offset it starts at, the byte
// where the fault was met marked, and the bytes it never read after it.
// Each group is read aloud as its words say: where it starts, then its bytes.
import {element} from "./dom.js";

/** @param {number} byte */
const hex = (byte) => byte.toString(16).toUpperCase().padStart(2, "0");

/**
 * The figure of a song's fault.
 * @param {Fault} fault @returns {HTMLElement}
 */
export function createFaultView(fault) {
  const {offsetBytes, firstBytes, bytes, eventStarts} = fault;
  const lastBytes = firstBytes + bytes.length, starts = eventStarts.filter((at) => at >= firstBytes);
  const faultyStart = starts[starts.length - 1];
  /** @type {[number, number, string][]} from, to, what it is */
  const groups = [[firstBytes, starts[0], "before the first event shown"]];
  for (let i = 0; i + 1 < starts.length; i++) groups.push([starts[i], starts[i + 1], "an event"]);
  groups.push([faultyStart, Math.min(offsetBytes + 1, lastBytes), "the event with the fault"],
              [offsetBytes + 1, lastBytes, "not read by the decoder"]);
  const list = element("ol", {});
  for (const [from, to, what] of groups) {
    const faulty = from === faultyStart && what === "the event with the fault";
    if (to <= from && !faulty) continue;
    const shown = bytes.slice(from - firstBytes, Math.max(from, to) - firstBytes).map(hex);
    const item = element("li", {className: what === "not read by the decoder" ? "unread" : "event"},
                         element("span", {className: "at"}, `${from}:`));
    shown.forEach((text, i) => item.append(" ", from + i === offsetBytes ? element("mark", {}, text) : text));
    let said = `${what}, at offset ${from}: ${shown.join(" ")}`;
    if (faulty && offsetBytes >= lastBytes) {
      item.append(" ", element("mark", {}, "end of file"));
      said += "; the fault met at the end of the file";
    } else if (faulty) {
      said += `; the fault met at ${shown[shown.length - 1]}`;
    }
    item.setAttribute("aria-label", said);
    list.append(item);
  }
  const figure = element("figure", {className: "fault"},
                         element("figcaption", {}, `Where the song breaks: the fault was met at offset ${offsetBytes} ` +
                                 `(hex ${offsetBytes.toString(16).toUpperCase()}). The bytes from offset ${firstBytes}, ` +
                                 "each event's together, as the decoder read them:"), list);
  figure.dataset.faultOffset = String(offsetBytes);
  return figure;
}
