"""A small SAIF reader for the tests: the file as nested lists, and its
instances and NET entries as dictionaries.

Tokens: parentheses, quoted strings (backslash escapes the next character)
and identifiers (a backslash escapes the next character and is dropped).
"""

from __future__ import annotations

from dataclasses import dataclass, field


class Quoted(str):
    """A quoted string, told apart from an identifier."""


def tokens(text: str):
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
        elif c in "()":
            yield c
            i += 1
        elif c == '"':
            out = []
            i += 1
            while text[i] != '"':
                if text[i] == "\\":
                    i += 1
                out.append(text[i])
                i += 1
            yield Quoted("".join(out))
            i += 1
        else:
            out = []
            while i < n and not text[i].isspace() and text[i] not in '()"':
                if text[i] == "\\":
                    i += 1
                out.append(text[i])
                i += 1
            yield "".join(out)


def parse(text: str) -> list:
    stack = [[]]
    for tok in tokens(text):
        if tok == "(":
            stack.append([])
        elif tok == ")":
            done = stack.pop()
            stack[-1].append(done)
        else:
            stack[-1].append(tok)
    assert len(stack) == 1, "unbalanced parentheses"
    (top,) = stack[0]
    return top


@dataclass
class Instance:
    name: str
    nets: dict = field(default_factory=dict)  # name -> {"T0": int, "T1": int, "TX": int, "TC": int}
    children: dict = field(default_factory=dict)  # name -> Instance


def _instance(node: list) -> Instance:
    assert node[0] == "INSTANCE"
    rest = node[1:]
    name = rest.pop(0)
    if isinstance(name, Quoted):
        alias = rest.pop(0)
        assert isinstance(alias, str) and not isinstance(alias, list)
    inst = Instance(str(name))
    for item in rest:
        if item[0] == "NET":
            for entry in item[1:]:
                counts = {}
                for k, v in entry[1:]:
                    assert v.isdigit(), f"{entry[0]}: {k} {v} is not an unsigned integer"
                    counts[k] = int(v)
                assert entry[0] not in inst.nets, f"NET {entry[0]} twice"
                inst.nets[entry[0]] = counts
        elif item[0] == "INSTANCE":
            child = _instance(item)
            assert child.name not in inst.children, f"INSTANCE {child.name} twice"
            inst.children[child.name] = child
        else:
            raise AssertionError(f"unexpected {item[0]} in an instance")
    return inst


@dataclass
class Saif:
    header: dict
    top: Instance  # the outermost INSTANCE

    def at(self, path: str) -> Instance:
        """The instance at a '/'-separated path below the outermost one's parent."""
        first, *rest = path.split("/")
        assert self.top.name == first, f"top instance {self.top.name}, not {first}"
        inst = self.top
        for name in rest:
            inst = inst.children[name]
        return inst


def read(path) -> Saif:
    tree = parse(open(path).read())
    assert tree[0] == "SAIFILE"
    header, top = {}, None
    for item in tree[1:]:
        if item[0] == "INSTANCE":
            assert top is None, "more than one top INSTANCE"
            top = _instance(item)
        else:
            header[item[0]] = item[1:]
    return Saif(header, top)
