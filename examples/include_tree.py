"""Include trees: write a small deck whose root includes a sub-assembly (which
includes a file of its own) and a file that does not exist, then walk the tree
with the size of every file and list the includes that could not be found."""

import pathlib
import tempfile

import tarvex


def show(node: tarvex.IncludeNode, root: pathlib.Path, depth: int = 0) -> None:
    """Print one file of the tree, then the files it includes, indented."""
    name = pathlib.Path(node.path).relative_to(root)
    how = node.kind or "root"
    print(f"{'    ' * depth}{name}  [{how}]  {node.byte_count} bytes, {node.total_bytes()} with its includes")
    for child in node.children:
        show(child, root, depth + 1)


with tempfile.TemporaryDirectory() as tmp:
    root = pathlib.Path(tmp).resolve()
    (root / "door").mkdir()
    (root / "door" / "hinge.k").write_text(
        "*KEYWORD\n"
        "*NODE\n"
        "       1             0.0             0.0             0.0\n"
        "       2            10.0             0.0             0.0\n"
        "*END\n"
    )
    (root / "door" / "door.k").write_text("*KEYWORD\n*INCLUDE\nhinge.k\n*END\n")
    (root / "main.k").write_text(
        "*KEYWORD\n"
        "*TITLE\ndoor slam\n"
        "*INCLUDE\ndoor/door.k\n"
        "$ a load-case file nobody has written yet\n"
        "*INCLUDE\nloads.k\n"
        "*END\n"
    )

    tree = tarvex.parse_include_tree(root / "main.k")
    print(tree)
    show(tree, root)
    print(f"{tree.total_files()} files, {tree.total_bytes()} bytes in all")

    for miss in tree.missing():
        where = pathlib.Path(miss["file"]).relative_to(root)
        print(f"missing: {miss['name']!r} ({miss['kind']}) at {where}:{miss['line']}, looked for {miss['resolved']}")
