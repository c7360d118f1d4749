// The linked pages of lx in a real browser: a headless Chromium, driven
// through puppeteer-core, loads the pages that lx writes for the bundled
// example and for a fixture project, and follows their links as a reader
// would, checking where each click lands (the anchor and the text of the
// line).
//
//   node tests/browser/pages.test.js                  the tests (LX_BINARY names lx)
//   node tests/browser/pages.test.js --screenshots D  pictures of the example into D
//   node tests/browser/pages.test.js --measure D      load and filter times of D/index.html
//
// Exit code 77 (a skipped test for ctest) when no Chromium can be found:
// tools/install-deps.sh installs Debian's chromium and the npm packages.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");

const root = path.resolve(__dirname, "..", "..");
const kSkipped = 77;

function findOnPath(names) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

const chromium = process.env.LX_CHROMIUM || findOnPath(["chromium", "chromium-browser"]);
if (!chromium) {
  console.log("SKIPPED: no chromium on PATH (tools/install-deps.sh installs Debian's chromium)");
  process.exit(kSkipped);
}
let puppeteer;
try {
  puppeteer = require("puppeteer-core");
} catch {
  console.log("FAILED: puppeteer-core is missing: run tools/install-deps.sh (it installs tests/browser/node_modules)");
  process.exit(1);
}

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "lx-chromium-"));
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`, "--window-size=1280,900",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: false, args, defaultViewport: null });
  browser.profile = profile;
  return browser;
}

async function close(browser) {
  await browser.close();
  fs.rmSync(browser.profile, { recursive: true, force: true });
}

// Copies the sources into a fresh folder with a private lx and maps them.
function makePages(sourceDir, sources) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "lx-pages-"));
  for (const name of fs.readdirSync(sourceDir)) {
    if (/\.[ch]$/.test(name)) fs.copyFileSync(path.join(sourceDir, name), path.join(work, name));
  }
  const binary = path.join(work, "lx");
  fs.copyFileSync(process.env.LX_BINARY, binary);
  fs.chmodSync(binary, 0o755);
  execFileSync(binary, ["--format=text,html", ...sources], { cwd: work, stdio: "pipe" });
  return { work, folder: path.join(work, sources[0].replace(/\.c$/, ".html")) };
}

function fileUrl(folder, page) {
  return "file://" + path.join(folder, page);
}

// Where the page stands now: its file, its anchor and the text of the
// element the anchor names.
async function landing(page) {
  return page.evaluate(() => {
    const id = decodeURIComponent(location.hash.slice(1));
    const target = id ? document.getElementById(id) : null;
    return {
      file: location.pathname.split("/").pop(),
      hash: location.hash,
      text: target ? target.textContent : null,
      visible: target ? target.checkVisibility() : false,
    };
  });
}

async function clickAndLand(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
  await page.waitForFunction(() => document.readyState === "complete");
  return landing(page);
}

async function registerRows(page) {
  return page.$$eval("#register-rows tr", (rows) => rows.map((row) => row.textContent));
}

module.exports = { launch, close, makePages, fileUrl, landing, clickAndLand, registerRows, root };

// The cases of each project: what the filter finds, where its definition
// stands, which caller link to follow and where it lands, which branches
// of the tree to open and which back-reference to follow.
const projects = [
  {
    name: "the bundled example",
    dir: path.join(root, "examples"),
    sources: ["calc.c", "lexer.c", "parser.c", "eval.c"],
    functions: 23,
    filter: "parse_f",
    matches: ["F-11parse_factor ()parser.cL-28tree"],
    definition: { file: "s3.html", hash: "#L28", text: "static struct node *parse_factor(void)" },
    // the first caller of parse_factor (parser.c lines 45, 60 and 67): itself, for a unary minus
    caller: { block: "#i10", file: "s3.html", hash: "#L45", text: "return new_node(T_MINUS, NULL, parse_factor());" },
    open: ["#q4", "#q11"],
    backReference: "#q12",
    backTarget: { file: "t1.html", hash: "#q8", text: "free_tree ()" },
  },
  {
    name: "the fixture project",
    dir: path.join(root, "tests", "fixtures", "html", "project"),
    sources: ["main.c", "util.c", "other.c"],
    functions: 7,
    filter: "WAL",
    matches: ["F-7walk ()util.cL-11tree"],
    definition: { file: "s2.html", hash: "#L11", text: "int walk(int depth)" },
    caller: { block: "#i0", file: "s1.html", hash: "#L6", text: "int total = helper(1);" },
    open: ["#q5", "#q7"],
    backReference: "#q8",
    backTarget: { file: "t1.html", hash: "#q5", text: "walk ()" },
  },
];

async function runTests() {
  const { test, after } = require("node:test");
  const assert = require("node:assert/strict");
  const browser = await launch();
  after(() => close(browser));

  for (const project of projects) {
    const { work, folder } = makePages(project.dir, project.sources);
    after(() => fs.rmSync(work, { recursive: true, force: true }));
    const errors = [];
    const page = await browser.newPage();
    page.on("pageerror", (error) => errors.push(String(error)));
    page.on("requestfailed", (request) => errors.push("failed request " + request.url()));

    test(`${project.name}: the index lists the register and the filter narrows it`, async () => {
      await page.bringToFront();
      await page.goto(fileUrl(folder, "index.html"));
      assert.equal((await registerRows(page)).length, project.functions);
      await page.keyboard.press("/");
      assert.equal(await page.evaluate(() => document.activeElement.id), "filter");
      await page.keyboard.type(project.filter);
      assert.deepEqual(await registerRows(page), project.matches);
      await page.keyboard.type("zzz");
      assert.deepEqual(await registerRows(page), []);
      assert.match(await page.$eval("#register-count", (e) => e.textContent), /^0 of /);
      for (let i = 0; i < 3; i++) await page.keyboard.press("Backspace");
      assert.deepEqual(await registerRows(page), project.matches);
    });

    test(`${project.name}: a function of the register leads to its definition`, async () => {
      const at = await clickAndLand(page, "#register-rows tr a");
      assert.equal(at.file, project.definition.file);
      assert.equal(at.hash, project.definition.hash);
      assert.ok(at.text.endsWith(project.definition.text), at.text);
    });

    test(`${project.name}: a caller leads to the line of its call`, async () => {
      await page.goto(fileUrl(folder, project.definition.file) + project.caller.block);
      const at = await clickAndLand(page, `${project.caller.block} li a`);
      assert.equal(at.file, project.caller.file);
      assert.equal(at.hash, project.caller.hash);
      assert.ok(at.text.endsWith(project.caller.text), at.text);
    });

    test(`${project.name}: branches of the tree open and a back-reference leads to the expansion`, async () => {
      await page.goto(fileUrl(folder, "t1.html"));
      const reference = `${project.backReference} > span > a:last-child`;
      assert.equal(await page.$eval(reference, (a) => a.checkVisibility()), false);
      for (const branch of project.open) {
        await page.click(`${branch} > details > summary > .q`);
        assert.equal(await page.$eval(`${branch} > details`, (d) => d.open), true);
      }
      const at = await clickAndLand(page, reference);
      assert.deepEqual(at, { ...project.backTarget, text: at.text, visible: true });
      assert.ok(at.text.includes(project.backTarget.text), at.text);
    });

    test(`${project.name}: a back-reference opened from another page shows its closed branch`, async () => {
      await page.goto(fileUrl(folder, "index.html"));
      await page.goto(fileUrl(folder, project.backTarget.file) + project.backReference);
      const at = await landing(page);
      assert.equal(at.visible, true);
      assert.equal(errors.join("\n"), "");
    });
  }

  // The pages pass the Nu Html Checker (the vnu-jar package, run by Java).
  const checker = path.join(__dirname, "node_modules", "vnu-jar", "build", "dist", "vnu.jar");
  const java = findOnPath(["java"]);
  test("every page passes the HTML checker", { skip: java ? false : "no java on PATH (tools/install-deps.sh)" }, () => {
    const folders = projects.map((project) => makePages(project.dir, project.sources));
    after(() => folders.forEach(({ work }) => fs.rmSync(work, { recursive: true, force: true })));
    const pages = folders.flatMap(({ folder }) =>
      fs.readdirSync(folder).filter((name) => /\.html$/.test(name)).map((name) => path.join(folder, name)));
    const styles = folders.map(({ folder }) => path.join(folder, "lx.css"));
    const run = require("node:child_process").spawnSync(java, ["-jar", checker, "--errors-only", "--also-check-css",
      ...pages, ...styles], { encoding: "utf8" });
    assert.equal(run.stderr + run.stdout, "");
    assert.equal(run.status, 0);
  });

  test("a chain of calls deeper than branches nest stays reachable", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "lx-chain-"));
    after(() => fs.rmSync(dir, { recursive: true, force: true }));
    let source = "";
    for (let i = 0; i < 200; i++) source += `int f${i}(void)\n{\n    return ${i < 199 ? `f${i + 1}()` : "0"};\n}\n`;
    fs.writeFileSync(path.join(dir, "chain.c"), source);
    const { work, folder } = makePages(dir, ["chain.c"]);
    after(() => fs.rmSync(work, { recursive: true, force: true }));
    const page = await browser.newPage();
    await page.goto(fileUrl(folder, "t1.html") + "#q200");
    const at = await landing(page);
    assert.equal(at.visible, true);
    assert.ok(at.text.includes("L-200 f199 ()"), at.text);
    const branches = await page.$eval("#q200", (li) => {
      let count = 0;
      for (let node = li; node; node = node.parentElement) if (node.tagName === "DETAILS") count++;
      return count;
    });
    assert.equal(branches, 120);
  });

  test("the fixture's text reaches the page as text, never as markup", async () => {
    const { work, folder } = makePages(projects[1].dir, projects[1].sources);
    after(() => fs.rmSync(work, { recursive: true, force: true }));
    const page = await browser.newPage();
    await page.goto(fileUrl(folder, "s1.html"));
    const found = await page.evaluate(() => ({
      scripts: document.querySelectorAll("main script").length,
      bold: document.querySelectorAll("main b").length,
      first: document.getElementById("L1").textContent,
      call: document.getElementById("L8").textContent,
    }));
    assert.deepEqual(found, {
      scripts: 0,
      bold: 0,
      first: "G-1      L-1      Comment  | /* main.c: <b>not bold</b> & \"quoted\" </pre> */",
      call: "G-8      L-8      B1       |     report(\"<script>alert('x')</script>\", total);",
    });
  });
}

// Pictures of the example's index (filtered) and of a source page.
async function screenshots(out) {
  const browser = await launch();
  const { work, folder } = makePages(projects[0].dir, projects[0].sources);
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1200, height: 820 });
    await page.goto(fileUrl(folder, "index.html"));
    await page.type("#filter", "parse");
    await page.screenshot({ path: path.join(out, "html-index.png") });
    await page.goto(fileUrl(folder, "s3.html") + "#L28");
    await page.screenshot({ path: path.join(out, "html-source.png") });
    await page.goto(fileUrl(folder, "t1.html"));
    await page.click("#q4 > details > summary > .q");
    await page.screenshot({ path: path.join(out, "html-tree.png") });
  } finally {
    await close(browser);
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// How long the index of a folder of pages takes to open (until the register
// is shown) and to filter (one name typed).
async function measure(folder, name) {
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.goto(fileUrl(folder, "index.html"), { waitUntil: "load" });
    await page.waitForFunction(() => performance.getEntriesByName("register-shown").length > 0, { timeout: 60000 });
    // From the start of the navigation to the register shown.
    const opened = Math.round(await page.evaluate(() => performance.getEntriesByName("register-shown")[0].startTime));
    await new Promise((resolve) => setTimeout(resolve, 1000));  // a reader starts to type
    const filtering = await page.evaluate((text) => {
      const input = document.getElementById("filter");
      const begin = performance.now();
      input.value = text;
      input.dispatchEvent(new Event("input"));
      document.body.getBoundingClientRect();
      return performance.now() - begin;
    }, name);
    const shown = await page.$eval("#register-count", (e) => e.textContent);
    console.log(`index opened with its register in ${opened} ms; filtering for "${name}" took ${filtering.toFixed(1)} ms: ${shown}`);
  } finally {
    await close(browser);
  }
}

if (require.main === module) {
  const [mode, argument, extra] = process.argv.slice(2);
  if (mode === "--screenshots") {
    screenshots(argument).catch((error) => { console.error(error); process.exit(1); });
  } else if (mode === "--measure") {
    measure(argument, extra || "kmalloc").catch((error) => { console.error(error); process.exit(1); });
  } else {
    if (!process.env.LX_BINARY) {
      console.log("FAILED: LX_BINARY must name the lx binary");
      process.exit(1);
    }
    runTests().catch((error) => { console.error(error); process.exit(1); });
  }
}
