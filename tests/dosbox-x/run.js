// SPDX-License-Identifier: MIT
// Runs a batch file headless under DOSBox-X (the emulators package's wdosbox-x.wasm) on a
// chosen processor, and writes back what the DOS programs left in its drives.
//
//   node run.js CPUTYPE FOLDER [SECONDS]
//
// CPUTYPE: DOSBox-X's cputype (8086, 286, 386, 486, pentium, ...). FOLDER holds one folder
// per drive, named by its letter (c, d, ...); each is mounted as that drive, and C:\RUN.BAT
// is run. The files of every drive are written back into FOLDER when it has ended, so a
// program's output redirected to a file comes back byte for byte, and ERRORLEVEL through a
// file the batch file writes. Ends with 0 when the batch file ran to its end, 1 when the
// emulator failed, 124 when it did not end within SECONDS (default 60).
"use strict";
const fs = require("fs");
const path = require("path");

const [cputype, folder, seconds = "60"] = process.argv.slice(2);
if (!cputype || !folder) {
  process.stderr.write("usage: node run.js CPUTYPE FOLDER [SECONDS]\n");
  process.exit(2);
}
setTimeout(() => {
  process.stderr.write(`DOSBox-X did not end within ${seconds} s\n`);
  process.exit(124);
}, Number(seconds) * 1000).unref();

// The emulator's loader looks for require on the global object.
globalThis.require = require;
const dist = path.join(path.dirname(require.resolve("emulators")), "/");
require("emulators");
const emulators = globalThis.emulators;
emulators.pathPrefix = dist;
// Drawing a screen needs the browser's ImageData; nothing here looks at it.
globalThis.ImageData ??= class ImageData {
  constructor(data, width, height) {
    Object.assign(this, { data, width, height });
  }
};

// A marker file the autoexec writes after RUN.BAT, not part of what comes back.
const endMarker = "RUN.END";
const drives = fs.readdirSync(folder).filter((name) => /^[a-z]$/.test(name)).sort();
const files = [];
for (const drive of drives) {
  for (const name of fs.readdirSync(path.join(folder, drive))) {
    // A copy: a Buffer from readFileSync may be a view of Node's shared pool, and the
    // emulator reads its whole underlying memory.
    const contents = new Uint8Array(fs.readFileSync(path.join(folder, drive, name)));
    files.push({ path: `${drive}/${name}`, contents });
  }
}
const autoexec = drives.map((drive) => `mount ${drive} ${drive}`).concat([
  "c:", "call RUN.BAT", `echo end> C:\\${endMarker}`,
]);
const dosboxConf = [
  "[sdl]", "autolock=false", "[dosbox]", "memsize=16", "[cpu]", `cputype=${cputype}`,
  "core=normal", "cycles=max", "[mixer]", "nosound=true", "[speaker]", "pcspeaker=false",
  "[autoexec]", ...autoexec, "",
].join("\n");

function treeFiles(node, prefix, out) {
  for (const child of node.nodes ?? []) {
    const name = prefix === null ? child.name : `${prefix}/${child.name}`;
    if (child.nodes === null) {
      out.push(name);
    } else if (prefix !== null || drives.includes(child.name)) {
      treeFiles(child, name, out);
    }
  }
  return out;
}

(async () => {
  const ci = await emulators.dosboxXNode([{ dosboxConf, jsdosConf: { version: "8" } }, ...files]);
  for (;;) {
    const names = treeFiles(await ci.fsTree(), null, []);
    if (names.includes(`c/${endMarker}`)) {
      for (const name of names.filter((n) => n !== `c/${endMarker}`)) {
        fs.writeFileSync(path.join(folder, name), await ci.fsReadFile(name));
      }
      process.exit(0);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
})().catch((error) => {
  process.stderr.write(`DOSBox-X failed: ${error && error.stack ? error.stack : error}\n`);
  process.exit(1);
});
process.on("uncaughtException", (error) => {
  process.stderr.write(`DOSBox-X failed: ${error && error.stack ? error.stack : error}\n`);
  process.exit(1);
});
