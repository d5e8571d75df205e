"""The local-file scheme of the running program serves the data folder and nothing else."""

import base64
import io
import os
from urllib.parse import quote

from PIL import Image

SECRET = b"TOP-SECRET-OUTSIDE-THE-DATA-FOLDER"
PREFIX = "asset://localhost/"


def enc(path):
    """encodeURIComponent of a path."""
    return quote(str(path), safe="-_.!~*'()")


def png_bytes():
    buffer = io.BytesIO()
    Image.new("RGB", (4, 4), (10, 200, 30)).save(buffer, format="PNG")
    return buffer.getvalue()


def fetch_all(program, urls):
    """status, content type and body (base64) of each URL, or the fetch error."""
    return program.driver.execute_async_script(
        """
        const urls = arguments[0];
        const done = arguments[arguments.length - 1];
        (async () => {
          const out = [];
          for (const url of urls) {
            try {
              const response = await fetch(url);
              const bytes = new Uint8Array(await response.arrayBuffer());
              let text = '';
              for (const b of bytes) text += String.fromCharCode(b);
              out.push({ status: response.status, type: response.headers.get('content-type'),
                         body: btoa(text) });
            } catch (error) {
              out.push({ error: String(error) });
            }
          }
          return out;
        })().then(done, (e) => done([{ error: 'script: ' + String(e) }]));
        """,
        urls,
    )


def test_traversal_and_escapes_are_refused(launch_program, home, tmp_path):
    data = home.data_dir
    data.mkdir(parents=True)
    (data / "sub").mkdir()
    picture = png_bytes()
    (data / "inside.png").write_bytes(picture)
    (data / "sub" / "inside.png").write_bytes(picture)

    # Secrets outside the folder, at every place a path could escape to.
    (home.data / "secret.txt").write_bytes(SECRET)
    evil = home.data / (data.name + "-evil")
    evil.mkdir()
    (evil / "secret.txt").write_bytes(SECRET)
    (tmp_path / "secret.txt").write_bytes(SECRET)
    os.symlink(home.data / "secret.txt", data / "link.txt")
    os.symlink(home.data, data / "linkdir")

    program = launch_program()
    program.window()

    d = enc(data)
    slash = "%2F"
    cases = {
        # '..' in every position and spelling; all of them must be 403 with no body.
        "dotdot-encoded": (PREFIX + enc(data / ".." / "secret.txt"), 403),
        "dotdot-lower-hex": (PREFIX + d + slash + "%2e%2e" + slash + "secret.txt", 403),
        "dotdot-upper-hex": (PREFIX + d + slash + "%2E%2E" + slash + "secret.txt", 403),
        "dotdot-lower-slash": (PREFIX + d + slash + "..%2f" + "secret.txt", 403),
        "slash-dotdot": (PREFIX + d + "%2f.." + slash + "secret.txt", 403),
        "dotdot-first": (PREFIX + enc("../" + str(data) + "/inside.png"), 403),
        "dotdot-last": (PREFIX + enc(data / "sub" / ".."), 403),
        "dotdot-back-inside": (PREFIX + enc(data / "sub" / ".." / "inside.png"), 403),
        "dotdot-to-root": (PREFIX + enc(data) + "%2F..%2F..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd", 403),
        # Escapes without '..'.
        "symlink-to-file-outside": (PREFIX + enc(data / "link.txt"), 403),
        "symlink-to-folder-outside": (PREFIX + enc(data / "linkdir" / "secret.txt"), 403),
        "etc-passwd": (PREFIX + enc("/etc/passwd"), 403),
        "sibling-with-the-same-prefix": (PREFIX + enc(evil / "secret.txt"), 403),
        "parent-folder-file": (PREFIX + enc(home.data / "secret.txt"), 403),
        "temp-file": (PREFIX + enc(tmp_path / "secret.txt"), 403),
        # Oddities that name nothing that exists inside.
        "double-encoded-dotdot": (PREFIX + d + slash + "%252e%252e" + slash + "secret.txt", None),
        "literal-dotdot": (PREFIX + d + "/../secret.txt", None),
        "raw-etc-passwd": (PREFIX + "etc/passwd", None),
        "relative-name": (PREFIX + "inside.png", None),
        "very-long": (PREFIX + d + slash + "a" * 5000 + ".png", None),
        "long-dotdot-chain": (PREFIX + d + ("%2F.." * 400) + "%2Fetc%2Fpasswd", None),
        "invalid-utf8": (PREFIX + d + slash + "%ff%fe.png", None),
        "nul-byte": (PREFIX + enc(data / "inside.png") + "%00.txt", None),
        "folder-itself": (PREFIX + d, None),
        "missing-file": (PREFIX + enc(data / "missing.png"), 404),
        "backslash-dotdot": (PREFIX + d + "%5C..%5Csecret.txt", None),
    }
    names = list(cases)
    results = fetch_all(program, [cases[n][0] for n in names])
    served_secret, wrong = [], []
    for name, result in zip(names, results):
        body = base64.b64decode(result.get("body", ""))
        if SECRET in body or b"root:" in body:
            served_secret.append(name)
        expected = cases[name][1]
        if "error" in result:
            if expected is not None:
                wrong.append((name, result))
            continue
        if result["status"] == 200 or body:
            wrong.append((name, result["status"], len(body)))
        elif expected is not None and result["status"] != expected:
            wrong.append((name, result["status"], expected))
        elif expected is None and result["status"] not in (403, 404):
            wrong.append((name, result["status"]))
    assert served_secret == []
    assert wrong == []

    # The folder's own files are served, with the type their content says.
    (data / "picture.jpg").write_bytes(picture)  # PNG bytes under a JPEG name
    (data / "notes.txt").write_text("plain text")
    inside = {
        enc(data / "inside.png"): ("image/png", picture),
        enc(data / "sub" / "inside.png"): ("image/png", picture),
        enc(data / "picture.jpg"): ("image/png", picture),
    }
    results = fetch_all(program, [PREFIX + path for path in inside])
    for (path, (content_type, body)), result in zip(inside.items(), results):
        assert result.get("status") == 200, (path, result)
        assert (result["type"] or "").split(";")[0] == content_type, (path, result["type"])
        assert base64.b64decode(result["body"]) == body, path

    # What the bridge's conversion makes of a path is what the scheme serves.
    url = program.driver.execute_script(
        "return window.__tockwellBridge.convertFileSrc(arguments[0]);", str(data / "inside.png")
    )
    assert url == PREFIX + enc(data / "inside.png")
