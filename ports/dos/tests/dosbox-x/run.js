// Runs one DOSBox-X session (the WebAssembly build of the npm package
// `emulators`) under node for dosbox_x_tier.py:
//
//   node run.js FOLDER MARKER SECONDS
//
// FOLDER holds dosbox.conf and the files of drive C: (flat, 8.3 names).
// The session runs until MARKER appears in DOS standard output or SECONDS
// pass; then every file of drive C: whose name ends in .OUT is read back
// into FOLDER/out/, and DOS standard output is kept in FOLDER/stdout.txt.
// Exit status 0 when the marker came, 2 on a time-out.
"use strict";

const fs = require("fs");
const path = require("path");

async function main() {
    const [folder, marker, seconds] = process.argv.slice(2);
    const dist = path.join(__dirname, "node_modules", "emulators", "dist");
    require(path.join(dist, "emulators.js"));
    const emulators = globalThis.emulators;
    emulators.pathPrefix = dist + "/";

    const conf = fs.readFileSync(path.join(folder, "dosbox.conf"), "utf8");
    const entries = [conf];
    const names = [];
    for (const name of fs.readdirSync(folder)) {
        const file = path.join(folder, name);
        if (name === "dosbox.conf" || !fs.statSync(file).isFile() || !/^[A-Z0-9_]+(\.[A-Z0-9]+)?$/.test(name))
            continue;
        entries.push({ path: name, contents: new Uint8Array(fs.readFileSync(file)) });
        names.push(name);
    }

    const ci = await emulators.dosboxXNode(entries);
    const log = fs.createWriteStream(path.join(folder, "stdout.txt"));
    let seen = "";
    const done = new Promise((resolve) => {
        const timer = setTimeout(() => resolve(false), Number(seconds) * 1000);
        ci.events().onStdout((text) => {
            log.write(text);
            seen += text;
            if (seen.includes(marker)) {
                clearTimeout(timer);
                resolve(true);
            }
        });
    });
    const arrived = await done;

    fs.mkdirSync(path.join(folder, "out"), { recursive: true });
    const tree = await ci.fsTree();
    const wanted = [];
    const walk = (node, prefix) => {
        for (const child of node.nodes || []) {
            const name = prefix ? `${prefix}/${child.name}` : child.name;
            if (child.nodes) walk(child, name);
            else if (/\.OUT$/i.test(child.name)) wanted.push(name);
        }
    };
    walk(tree, "");
    for (const name of wanted) {
        const contents = await ci.fsReadFile(name);
        fs.writeFileSync(path.join(folder, "out", path.basename(name).toUpperCase()), contents);
    }
    await new Promise((resolve) => log.end(resolve));
    await ci.exit();
    process.exit(arrived ? 0 : 2);
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
