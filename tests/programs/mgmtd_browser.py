#!/usr/bin/env python3
"""Drives the pages of mgmtd with headless Chromium, by keyboard, at the widths of a telephone and of a desk.

usage: mgmtd_browser.py MGMTD SAMPLE FOLDER

Prints a row for each case and ends with 1 when one failed, with 77 without chromium or chromedriver. The
screenshots stay in FOLDER.
"""
import base64
import contextlib
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

from mgmtd_outside import PASSWORD, USER, check, daemon, failures

FOLDER = sys.argv[3]
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))
WIDTHS = 320, 1280
TAB, ENTER, CONTROL = "\ue004", "\ue007", "\ue009"
ARGUMENTS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-sync",
             "--disable-background-networking", "--disable-component-update", "--disable-dev-shm-usage"]

# The controls of the page, and why the one that has the focus cannot be seen to have it: it lacks an outline,
# or something lies over its middle.
CONTROLS = """
window.controls = [...document.querySelectorAll('a[href],button,input,select,textarea,summary')]
    .filter(e => !e.disabled && e.type !== 'hidden' && e.getClientRects().length > 0);
return window.controls.map(e => e.outerHTML.slice(0, 80));
"""
FOCUSED = """
const e = document.activeElement, style = getComputedStyle(e), r = e.getClientRects()[0];
const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return [window.controls.indexOf(e), style.outlineStyle === 'none' || parseFloat(style.outlineWidth) < 2 ? 'no outline' :
        at === null || !(e.contains(at) || at.contains(e)) ? 'covered' : ''];
"""


class Browser:
    """A headless Chromium behind its driver, which speaks the WebDriver protocol."""

    def __init__(self, stack):
        profile = stack.enter_context(tempfile.TemporaryDirectory(ignore_cleanup_errors=True))
        self.driver = subprocess.Popen(["chromedriver", "--port=0"], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True)
        stack.callback(self.end)
        self.session = None
        for line in self.driver.stdout:
            if port := re.search(r"started successfully on port (\d+)", line):
                break
        self.url = f"http://127.0.0.1:{port[1]}/session"
        options = {"args": [*ARGUMENTS, f"--user-data-dir={profile}"], "binary": shutil.which("chromium")}
        made = self.call("", {"capabilities": {"alwaysMatch": {"goog:chromeOptions": options}}})
        self.session = made["sessionId"]
        self.url += "/" + self.session

    def end(self):
        if self.session:
            with contextlib.suppress(OSError):
                self.call("", method="DELETE")
        self.driver.terminate()
        self.driver.wait()
        self.driver.stdout.close()

    def call(self, path, body=None, method=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + path, data, {"Content-Type": "application/json"}, method=method)
        try:
            with DIRECT.open(request, timeout=60) as answer:
                return json.load(answer)["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{path}: {e.read()[:300]!r}") from None

    def go(self, url):
        self.call("/url", {"url": url})

    def run(self, script, *words):
        return self.call("/execute/sync", {"script": script, "args": words})

    def command(self, name, **parameters):
        return self.call("/goog/cdp/execute", {"cmd": name, "params": parameters})

    def resize(self, width, height=800):
        self.command("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=False)

    def keys(self, *keys, held=None):
        steps = [{"type": kind, "value": key} for key in keys for kind in ("keyDown", "keyUp")]
        if held:
            steps = [{"type": "keyDown", "value": held}, *steps, {"type": "keyUp", "value": held}]
        self.call("/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})

    def enter(self):
        """Presses Enter, and waits for the page that this leads to."""
        self.run("window.left = true")
        self.keys(ENTER)
        self.arrive()

    def arrive(self):
        for _ in range(200):
            with contextlib.suppress(RuntimeError):  # between two pages there is nothing to ask
                if self.run("return !window.left && document.readyState === 'complete'"):
                    return
            time.sleep(0.05)

    def text(self):
        return self.run("return document.body.innerText")

    def path(self):
        return urllib.parse.urlsplit(self.call("/url")).path

    def tab_to(self, selector):
        """Goes by Tab to the first control that the selector names."""
        for _ in range(300):
            if self.run("return document.activeElement.matches(arguments[0])", selector):
                return True
            self.keys(TAB)
        return False

    def picture(self, name):
        height = self.run("return document.documentElement.scrollHeight")
        width = self.run("return innerWidth")
        clip = {"x": 0, "y": 0, "width": width, "height": min(height, 4000), "scale": 1}
        shot = self.command("Page.captureScreenshot", format="png", captureBeyondViewport=True, clip=clip)
        with open(os.path.join(FOLDER, name + ".png"), "wb") as file:
            file.write(base64.b64decode(shot["data"]))


def edit_by_keyboard(d, browser):
    browser.resize(1280)
    browser.go(d.url + "/")
    check("the welcome page", "Log in" in browser.text())
    browser.go(f"http://{USER}:{urllib.parse.quote(PASSWORD)}@127.0.0.1:{d.port}/ui/tree/")
    check("logged in with the name and password of the URL", "0 changes not committed" in browser.text(), browser.text())
    browser.go(d.url + "/ui/tree/wan/0/ppp")
    check("a value is reached by Tab", browser.tab_to('[name="/username"]'))
    browser.keys("a", held=CONTROL)
    browser.keys(*"kim <b>&\"")
    browser.enter()
    check("Enter saves it, and the bar says so", "1 change not committed" in browser.text() and
          browser.path() == "/ui/tree/wan/0/ppp", browser.text()[:300])
    check("the field shows what was typed",
          browser.run("return document.querySelector('[name=\"/username\"]').value") == 'kim <b>&"')
    check("the difference is a Tab and Enter away", browser.tab_to('.bar a[href="/ui/diff"]'))
    browser.enter()
    check("it shows the change", browser.path() == "/ui/diff" and 'kim' in browser.text() and
          "ppp/username" in browser.text())
    check("nothing is stored yet", "kim" not in open(d.file).read())
    check("the commit is reached by Tab", browser.tab_to("#commit button"))
    browser.enter()
    check("committed", "0 changes not committed" in browser.text() and 'kim' in open(d.file).read(), browser.text()[:300])
    browser.go(d.url + "/ui/tree/wifi/ssid/0")
    check("a choice is reached by Tab", browser.tab_to('select[name="/security"]'))
    browser.keys("o")
    browser.tab_to("main form button")
    browser.enter()
    check("chosen by its letter and saved", d.curl("/diff") == (200, "~ wifi/ssid/0/security=open\n"), d.curl("/diff"))
    check("the way to revert", browser.tab_to('.bar a[href="/ui/diff#revert"]'))
    browser.enter()
    check("the revert is reached by Tab", browser.tab_to("#revert button"))
    browser.enter()
    check("reverted", "0 changes not committed" in browser.text() and d.curl("/diff") == (200, ""))


def pages(d, browser):
    d.curl("-X", "PUT", "--data-binary", "1400", "/conf/wan/0/mtu")
    d.curl("-X", "PUT", "--data-binary", "long" * 60, "/conf/wan/0/comment")
    d.curl("-X", "DELETE", "/conf/route/ipv4/0")
    d.curl("/conf", user="admin:wrong")
    rows = ["/", "/ui/tree/", "/ui/tree/wan/0", "/ui/tree/wifi/ssid/0", "/ui/tree/dns/server", "/ui/diff", "/ui/log",
            "/ui/search?q=pppoe", "/ui/search?q=e", "/ui/tree/route/ipv4/1?ask=delete", "/ui/tree/none"]
    for width in WIDTHS:
        for path in rows:
            browser.resize(width)
            browser.go(d.url + path)
            name = f"{width}{path.replace('/', '-').replace('?', '-')}"
            browser.picture(name)
            wide = browser.run("return [document.documentElement.scrollWidth, innerWidth]")
            check(f"{width} pixels: {path} is not wider than the window", wide[0] <= wide[1] == width, wide)
            lost = dict(enumerate(browser.run(CONTROLS)))
            count = len(lost)
            faults = []
            for _ in range(count):
                browser.keys(TAB)
                at, fault = browser.run(FOCUSED)
                name = lost.pop(at, None)
                if fault:
                    faults.append((fault, name))
            check(f"{width} pixels: {path}: Tab goes to {count} controls", count > 0 and not lost, lost)
            check(f"{width} pixels: {path}: the focus is seen", not faults, faults)
            errors = [e for e in browser.call("/se/log", {"type": "browser"}) if "favicon" not in e["message"]]
            check(f"{width} pixels: {path} gives the browser nothing to complain of",
                  not errors or path == "/ui/tree/none", errors)


def other_site(d, browser):
    """A page of another site, in the browser of somebody who is logged in, changes nothing."""
    evil = f"""<form id=a method=post action="{d.url}/conf/wan/0"><input name=mtu value=1></form>
        <form id=b method=post action="http://127.0.0.1:{d.line_port}/" enctype=text/plain>
        <textarea name="auth {USER} {PASSWORD}&#10;set wan/0/mtu 2&#10;x">y</textarea></form>
        <iframe src="{d.url}/ui/tree/"></iframe>""".encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.end_headers()
            self.wfile.write(evil)

        def log_message(self, *_):
            pass

    with http.server.HTTPServer(("127.0.0.1", 0), Handler) as server:
        threading.Thread(target=server.serve_forever, daemon=True).start()
        for form, refusal in ("a", "another site"), ("b", ""):
            browser.go(f"http://localhost:{server.server_port}/")
            browser.run("window.left = true; document.getElementById(arguments[0]).submit()", form)
            browser.arrive()
            check(f"form {form} of another site is refused", refusal in browser.text() and d.curl("/diff") == (200, ""),
                  (browser.text(), d.curl("/diff")))
        framed = [e["message"] for e in browser.call("/se/log", {"type": "browser"}) if "frame-ancestors" in e["message"]]
        check("and cannot frame a page", framed)
        server.shutdown()
    stats = d.curl("/stats")[1]
    check("the line protocol took one line of it", "line_commands=1\n" in stats and "logins_failed=0\n" in stats, stats)


def main():
    if not (shutil.which("chromium") and shutil.which("chromedriver")):
        print("chromium or chromedriver is missing")
        return 77
    os.makedirs(FOLDER, exist_ok=True)
    with contextlib.ExitStack() as stack:
        d = stack.enter_context(daemon())
        browser = Browser(stack)
        edit_by_keyboard(d, browser)
        other_site(d, browser)
        pages(d, browser)
        check("the daemon lives and ends well", d.alive() and d.stop() == 0)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
