#!/usr/bin/env python3
"""Independent reading of the Voice Chase level builder.

Rebuilds, from the documented rules alone, every level the plug-in wrote out:
the fixed first map, the seeded backtracker with its extra and fixed openings
and the level signature, the repeat test against the layout ring, the paired
doors on the outer wall and the pickups. Usage: check.py dump.json
The dump holds, per run seed, the board after restart and after each following
newLevel. Exit status 0 when every board matches, 1 otherwise.
"""
import json
import sys

MASK = 0xFFFFFFFF
W, H = 19, 15
CELLS = W * H
DX = (-1, 1, 0, 0)
DY = (0, 0, -1, 1)
OPPOSITE = (1, 0, 3, 2)
LEFT, RIGHT, UP, DOWN = 0, 1, 2, 3

FIRST_MAP = [
    "###################",
    "#........#........#",
    "#.##.###.#.###.##.#",
    "#.................#",
    "#.##.#.#####.#.##.#",
    "#....#...#...#....#",
    "####.###.#.###.####",
    None,  # row 3
    "####.#.#####.#.####",
    None,  # row 5
    None,  # row 2
    "#..#...........#..#",
    "##.#.#.#####.#.#.##",
    "#....#.......#....#",
    None,  # row 0
]
for y, source in ((7, 3), (9, 5), (10, 2), (14, 0)):
    FIRST_MAP[y] = FIRST_MAP[source]


def xorshift(s):
    s ^= (s << 13) & MASK
    s ^= s >> 17
    s ^= (s << 5) & MASK
    return s


def index(x, y):
    return y * W + x


def layout_hash(walls):
    h = 0x14650FB0739D0383
    for w in walls:
        h ^= 1 if w else 0
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def door_slot(q):
    if q <= 4:
        return (0, 2 * q + 3, LEFT)
    if q <= 9:
        return (18, 2 * q - 7, RIGHT)
    if q <= 16:
        return (2 * q - 17, 0, UP)
    return (2 * q - 31, 14, DOWN)


def inner_cell(door):
    x, y, side = door
    inward = OPPOSITE[side]
    return (x + DX[inward], y + DY[inward])


def manhattan(a, b):
    return abs(a[0] - b[0]) + abs(a[1] - b[1])


class Maze:
    def __init__(self):
        self.level = 1
        self.run_seed = 0x1234ABCD
        self.rng = 0x1234ABCD
        self.ring = [0] * 128
        self.layout_count = 0
        self.walls = [True] * CELLS
        self.lips = [False] * CELLS
        self.items = [0] * CELLS
        self.doors = [(1, 1, LEFT)] * 4
        self.door_count = 0
        self.lips_left = 0
        self.direction = RIGHT

    def restart(self, seed):
        self.level = 1
        self.run_seed = self.rng = seed if seed != 0 else 0x1234ABCD
        self.layout_count = 0
        self.ring = [0] * 128
        self.new_level()

    def open(self, x, y):
        self.walls[index(x, y)] = False

    def generate(self, s):
        self.walls = [True] * CELLS
        self.open(1, 1)
        visited = set([(1, 1)])
        stack = [(1, 1)]
        while stack:
            x, y = stack[-1]
            choices = []
            for d in range(4):
                nx, ny = x + 2 * DX[d], y + 2 * DY[d]
                if 1 <= nx <= 17 and 1 <= ny <= 13 and (nx, ny) not in visited:
                    choices.append(d)
            if not choices:
                stack.pop()
                continue
            s = xorshift(s)
            d = choices[s % len(choices)]
            self.open(x + DX[d], y + DY[d])
            nx, ny = x + 2 * DX[d], y + 2 * DY[d]
            self.open(nx, ny)
            visited.add((nx, ny))
            stack.append((nx, ny))
        for _ in range(18):
            s = xorshift(s)
            x = s % 17 + 1
            s = xorshift(s)
            y = s % 13 + 1
            if (x + y) % 2 == 1:
                self.open(x, y)
        for x in range(1, 18):
            self.open(x, 3)
            self.open(x, 11)
        for x in range(1, 18, 2):
            self.open(x, 2)
            self.open(x, 12)
        c = self.level - 2
        for k in range(14):
            cell = (2 + 2 * k, 13) if k < 8 else (2 + 2 * (k - 8), 1)
            self.walls[index(*cell)] = ((c >> k) & 1) == 0

    def append_doors(self, a, b):
        if self.door_count > 2 or a[2] == b[2]:
            return False
        ia, ib = inner_cell(a), inner_cell(b)
        if manhattan(ia, ib) < 5:
            return False
        for existing in self.doors[: self.door_count]:
            e = inner_cell(existing)
            if manhattan(ia, e) < 5 or manhattan(ib, e) < 5:
                return False
        for door in (a, b):
            self.doors[self.door_count] = door
            self.door_count += 1
            inward = OPPOSITE[door[2]]
            x, y = door[0], door[1]
            for _ in range(3):
                x, y = x + DX[inward], y + DY[inward]
                self.open(x, y)
        return True

    def generate_doors(self):
        self.doors = [(1, 1, LEFT)] * 4
        self.door_count = 0
        target = (0, 2, 2, 4)[(self.level - 1) % 4]
        t = ((self.level * 0x85EBCA6B) & MASK) ^ self.run_seed
        s = 1 if t == 0x51ED270B else t ^ 0x51ED270B
        for _ in range(64):
            if self.door_count >= target:
                break
            s = xorshift(s)
            a = s % 24
            s = xorshift(s)
            b = s % 24
            self.append_doors(door_slot(a), door_slot(b))
        a = 0
        while self.door_count < target and a < 24:
            for b in range(a + 1, 24):
                if self.door_count >= target:
                    break
                self.append_doors(door_slot(a), door_slot(b))
            a += 1

    def new_level(self):
        if self.level == 1:
            self.walls = [FIRST_MAP[i // W][i % W] == "#" for i in range(CELLS)]
        else:
            h = (self.level * 0x9E3779B9) & MASK
            s = 1 if self.run_seed == h else self.run_seed ^ h
            known = set(self.ring[: min(self.layout_count, 128)]) if self.layout_count >= 1 else set()
            for attempt in range(16):
                s = xorshift(s)
                self.generate(s)
                if layout_hash(self.walls) not in known:
                    break
        self.generate_doors()
        self.ring[self.layout_count % 128] = layout_hash(self.walls)
        self.layout_count += 1
        self.items = [0] * CELLS
        self.lips = [not w for w in self.walls]
        self.lips[index(1, 1)] = False
        self.lips_left = sum(1 for w in self.walls if not w) - 1
        self.direction = DOWN if self.walls[index(2, 1)] else RIGHT
        candidates = [i for i in range(63, 264)
                      if not self.walls[i] and 3 <= i // W <= 13 and 1 <= i % W <= 17]
        n = len(candidates)
        for k in range(1, min(n, 4) + 1):
            self.rng = xorshift(self.rng)
            j = self.rng % (n - k + 1)
            self.items[candidates[j]] = k
            candidates[j] = candidates[-1]
            candidates.pop()


def expected_board(maze):
    return {
        "walls": "".join("#" if w else "." for w in maze.walls),
        "lips": "".join("1" if l else "0" for l in maze.lips),
        "items": maze.items,
        "doors": [list(d) for d in maze.doors],
        "doorCount": maze.door_count,
        "layoutCount": maze.layout_count,
        "ring": ["%016x" % h for h in maze.ring],
        "rng": maze.rng,
        "lipsLeft": maze.lips_left,
        "direction": maze.direction,
    }


def self_check():
    # The documented worked example: run seed 0x1234ABCD, level 2.
    maze = Maze()
    maze.restart(0x1234ABCD)
    maze.level = 2
    maze.new_level()
    open_cells = sum(1 for w in maze.walls if not w)
    doors = maze.doors[: maze.door_count]
    if open_cells != 130 or maze.lips_left != 129 or doors != [(13, 14, DOWN), (15, 0, UP)]:
        print("self-check failed: level 2 of 0x1234ABCD has %d open cells, doors %r" % (open_cells, doors))
        return False
    return True


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not self_check():
        return 1
    with open(sys.argv[1], encoding="utf-8") as f:
        dump = json.load(f)
    boards = 0
    failures = 0
    for run in dump["runs"]:
        maze = Maze()
        seed = run["seed"]
        for n, board in enumerate(run["levels"]):
            if n == 0:
                maze.restart(seed)
            else:
                maze.level += 1
                maze.new_level()
            if board["level"] != maze.level:
                print("seed %#x: board %d is level %d, expected %d" % (seed, n, board["level"], maze.level))
                return 1
            want = expected_board(maze)
            for key, value in want.items():
                if board.get(key) != value:
                    failures += 1
                    if failures <= 10:
                        print("seed %#x level %d: %s differs" % (seed, maze.level, key))
            boards += 1
    if failures:
        print("FAILED: %d fields differ" % failures)
        return 1
    print("ok: %d boards" % boards)
    return 0


if __name__ == "__main__":
    sys.exit(main())
