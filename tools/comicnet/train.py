#!/usr/bin/python3
"""Trains the comic ink network on the pairs of MakeComicPairs (Debian's python3-torch, CPU).

    train.py [--steps N] [--minutes M] [--data DIR] [--checkpoints DIR] [--export DIR]

Runs from the last checkpoint in --checkpoints (or from the seeded start) until step N or
M minutes have passed, saving a checkpoint every --every steps and at the end. Every batch
is drawn from a generator seeded by the step number, so a run that resumes from a checkpoint
continues exactly as one run would have. Evaluations (ink F1 on the held-out photograph,
flat grey pictures) go to eval.csv; the best checkpoint that keeps flat pictures inkless is
exported as ComicNet.bin (binary16, the program's layer order) with its 32 x 32 probe.
"""
import argparse
import csv
import hashlib
import os
import struct
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "2")
os.environ.setdefault("MKL_NUM_THREADS", "2")

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn as nn  # noqa: E402
import torch.nn.functional as F  # noqa: E402

SEED = 62
CROP = 96
BATCH = 6
WEIGHT_COUNT = 4290945
INK_THRESHOLD = 0.25  # a pixel counts as ink at 1 - paper >= this, for prediction and teacher alike
FLAT_LIMIT = 0.1  # a flat picture is inkless when all ink 8 px in from the border stays below this


class Net(nn.Module):
    """The program's network, layer by layer in the order of its weights file."""

    def __init__(self):
        super().__init__()
        self.convs = nn.ModuleList()
        self.convs.append(nn.Conv2d(3, 64, 7, padding=3, padding_mode="reflect"))
        self.convs.append(nn.Conv2d(64, 128, 3, stride=2, padding=1))
        self.convs.append(nn.Conv2d(128, 256, 3, stride=2, padding=1))
        for _ in range(6):
            self.convs.append(nn.Conv2d(256, 256, 3, padding=1, padding_mode="reflect"))
        self.convs.append(nn.Conv2d(256, 128, 3, padding=1, padding_mode="reflect"))
        self.convs.append(nn.Conv2d(128, 64, 3, padding=1, padding_mode="reflect"))
        self.convs.append(nn.Conv2d(64, 1, 7, padding=3, padding_mode="reflect"))

    @staticmethod
    def norm(x):
        return F.instance_norm(x, eps=1e-5)

    def forward(self, x):
        c = self.convs
        x = F.relu(self.norm(c[0](x)))
        x = F.relu(self.norm(c[1](x)))
        x = F.relu(self.norm(c[2](x)))
        for b in range(3):
            d = F.relu(self.norm(c[3 + 2 * b](x)))
            x = self.norm(c[4 + 2 * b](d)) + x
        for i in (9, 10):
            x = F.interpolate(x, scale_factor=2, mode="bilinear", align_corners=False)
            x = F.relu(self.norm(c[i](x)))
        return c[11](x)  # logits of bare paper


def read_int(f):
    return struct.unpack("<i", f.read(4))[0]


def load_pairs(path):
    with open(path, "rb") as f:
        assert f.read(4) == b"CPR1", "not a pairs file"
        count, side = read_int(f), read_int(f)
        record = 3 * side * side * 2 + side * side
        raw = np.frombuffer(f.read(count * record), dtype=np.uint8).reshape(count, record)
    inputs = raw[:, : 3 * side * side * 2].copy().view("<u2").reshape(count, 3, side, side)
    edges = raw[:, 3 * side * side * 2 :].reshape(count, side, side)
    return inputs, edges


def load_holdout(path):
    with open(path, "rb") as f:
        assert f.read(4) == b"CPH1", "not a held-out file"
        w, h = read_int(f), read_int(f)
        planes = np.frombuffer(f.read(3 * w * h * 2), dtype="<u2").reshape(3, h, w)
        edges = np.frombuffer(f.read(w * h), dtype=np.uint8).reshape(h, w)
    return planes.astype(np.float32) / 65535, edges


def pad8(planes):
    """Mirror-pads to multiples of 8 as the program does (index i >= n reads 2n - i - 2)."""
    h, w = planes.shape[-2:]
    h8, w8 = (h + 7) // 8 * 8, (w + 7) // 8 * 8
    rows = [i if i < h else max(0, 2 * h - i - 2) for i in range(h8)]
    cols = [i if i < w else max(0, 2 * w - i - 2) for i in range(w8)]
    return planes[..., rows, :][..., :, cols]


def batch(step, inputs, edges):
    rng = np.random.default_rng([SEED, step])
    n, side = inputs.shape[0], inputs.shape[-1]
    idx = rng.integers(0, n, BATCH)
    ox = rng.integers(0, side - CROP + 1, BATCH)
    oy = rng.integers(0, side - CROP + 1, BATCH)
    x = np.stack([inputs[i, :, y : y + CROP, xx : xx + CROP] for i, y, xx in zip(idx, oy, ox)])
    t = np.stack([edges[i, y : y + CROP, xx : xx + CROP] for i, y, xx in zip(idx, oy, ox)])
    x = torch.from_numpy(x.astype(np.float32) / 65535)
    t = torch.from_numpy(1 - t.astype(np.float32) / 255)[:, None]
    return x, t


def learning_rate(step):
    # Short warm-up, then a slow decay; fixed by the step alone so resumed runs agree.
    return 4e-4 * min(1.0, (step + 1) / 100) * 0.5 ** (step / 4000)


def half_weights(net):
    """The weights as the program stores them: binary16, each layer's weights then its biases."""
    parts = []
    for conv in net.convs:
        parts.append(conv.weight.detach().reshape(-1))
        parts.append(conv.bias.detach().reshape(-1))
    flat = torch.cat(parts).to(torch.float16)
    assert flat.numel() == WEIGHT_COUNT, flat.numel()
    return flat


def rounded_net(net, dtype=torch.float32):
    """A copy of the net whose weights are the stored binary16 values."""
    copy = Net().to(dtype)
    copy.requires_grad_(False)
    flat = half_weights(net).to(dtype)
    at = 0
    with torch.no_grad():
        for conv in copy.convs:
            for p in (conv.weight, conv.bias):
                p.copy_(flat[at : at + p.numel()].reshape(p.shape))
                at += p.numel()
    return copy.eval()


def ink(net, planes):
    h, w = planes.shape[-2:]
    with torch.no_grad():
        x = torch.from_numpy(np.ascontiguousarray(pad8(planes)))[None]
        paper = torch.sigmoid(net(x))[0, 0].numpy()
    return 1 - paper[:h, :w]


def evaluate(net, holdout):
    rounded = rounded_net(net)
    planes, edges = holdout
    predicted = ink(rounded, planes) >= INK_THRESHOLD
    teacher = edges.astype(np.float32) / 255 >= INK_THRESHOLD
    tp = float(np.logical_and(predicted, teacher).sum())
    precision = tp / max(1.0, float(predicted.sum()))
    recall = tp / max(1.0, float(teacher.sum()))
    f1 = 2 * precision * recall / max(1e-12, precision + recall)
    flat = 0.0
    for grey, (h, w) in ((0.5, (320, 512)), (0.2, (256, 256)), (0.8, (96, 96)), (0.5, (256, 160))):
        values = ink(rounded, np.full((3, h, w), grey, dtype=np.float32))
        flat = max(flat, float(values[8:-8, 8:-8].max()))
    return f1, precision, recall, flat


def export(net, folder):
    flat = half_weights(net)
    data = flat.numpy().astype("<f2").tobytes()
    assert len(data) == 2 * WEIGHT_COUNT
    with open(os.path.join(folder, "ComicNet.bin.tmp"), "wb") as f:
        f.write(data)
    os.replace(os.path.join(folder, "ComicNet.bin.tmp"), os.path.join(folder, "ComicNet.bin"))
    # The probe: a seeded 32 x 32 input and the output of the stored weights, computed in double.
    rng = np.random.default_rng(SEED)
    coarse = rng.random((3, 8, 8))
    probe = np.clip(np.kron(coarse, np.ones((4, 4))) * 0.7 + rng.random((3, 32, 32)) * 0.3, 0, 1).astype(np.float32)
    exact = rounded_net(net, torch.float64)
    with torch.no_grad():
        out = torch.sigmoid(exact(torch.from_numpy(probe.astype(np.float64))[None]))[0, 0].numpy()
    with open(os.path.join(folder, "ComicNetProbe.bin"), "wb") as f:
        f.write(b"CNP1" + struct.pack("<ii", 32, 32))
        f.write(probe.astype("<f4").tobytes())
        f.write(out.astype("<f4").tobytes())
    return hashlib.sha256(data).hexdigest()


def save(path, state):
    torch.save(state, path + ".tmp")
    os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--data", default=os.path.join(here, "data"))
    parser.add_argument("--checkpoints", default=os.path.join(here, "checkpoints"))
    parser.add_argument("--export", default=os.path.join(here, "export"))
    parser.add_argument("--steps", type=int, default=100000)
    parser.add_argument("--minutes", type=float, default=85)
    parser.add_argument("--every", type=int, default=100)
    parser.add_argument("--eval-every", type=int, default=400)
    parser.add_argument("--no-eval", action="store_true")
    parser.add_argument("--export-from", help="a checkpoint to export and evaluate; trains nothing")
    args = parser.parse_args()

    torch.set_num_threads(2)
    torch.set_num_interop_threads(1)
    torch.use_deterministic_algorithms(True)
    torch.manual_seed(SEED)
    os.makedirs(args.checkpoints, exist_ok=True)
    os.makedirs(args.export, exist_ok=True)
    started = time.monotonic()

    holdout = load_holdout(os.path.join(args.data, "holdout.bin"))
    net = Net()
    if args.export_from:
        state = torch.load(args.export_from)
        net.load_state_dict(state["net"])
        net.eval()
        digest = export(net, args.export)
        f1, precision, recall, flat = evaluate(net, holdout)
        print(f"step {state['step']}: F1 {f1:.4f} (P {precision:.3f} R {recall:.3f}) flat ink {flat:.4f}")
        print(f"sha256 {digest}")
        return 0
    inputs, edges = load_pairs(os.path.join(args.data, "pairs.bin"))
    optimiser = torch.optim.Adam(net.parameters(), lr=learning_rate(0))
    step, best = 0, {"f1": -1.0}
    last = os.path.join(args.checkpoints, "last.pt")
    if os.path.exists(last):
        state = torch.load(last)
        net.load_state_dict(state["net"])
        optimiser.load_state_dict(state["optimiser"])
        step, best = state["step"], state["best"]
        print(f"resumed at step {step}", flush=True)

    losses_path = os.path.join(args.checkpoints, "loss.csv")
    eval_path = os.path.join(args.checkpoints, "eval.csv")
    window = []

    def checkpoint():
        save(last, {"net": net.state_dict(), "optimiser": optimiser.state_dict(), "step": step, "best": best})

    net.train()
    while step < args.steps and (time.monotonic() - started) / 60 < args.minutes:
        for group in optimiser.param_groups:
            group["lr"] = learning_rate(step)
        x, t = batch(step, inputs, edges)
        loss = F.binary_cross_entropy_with_logits(net(x), t)
        optimiser.zero_grad(set_to_none=True)
        loss.backward()
        optimiser.step()
        step += 1
        window.append(loss.item())
        if step % 50 == 0:
            with open(losses_path, "a") as f:
                f.write(f"{step},{np.mean(window):.5f}\n")
            print(f"step {step} loss {np.mean(window):.4f} {time.monotonic() - started:.0f} s", flush=True)
            window = []
        if step % args.every == 0:
            checkpoint()
        if not args.no_eval and step % args.eval_every == 0:
            net.eval()
            f1, precision, recall, flat = evaluate(net, holdout)
            net.train()
            with open(eval_path, "a") as f:
                csv.writer(f).writerow([step, f"{f1:.4f}", f"{precision:.4f}", f"{recall:.4f}", f"{flat:.4f}"])
            print(f"eval step {step}: F1 {f1:.4f} (P {precision:.3f} R {recall:.3f}) flat ink {flat:.4f}", flush=True)
            if flat < FLAT_LIMIT and f1 > best["f1"]:
                best = {"f1": f1, "step": step, "precision": precision, "recall": recall, "flat": flat}
                digest = export(net, args.export)
                save(os.path.join(args.checkpoints, "best.pt"), {"net": net.state_dict(), "step": step})
                print(f"exported step {step}: sha256 {digest}", flush=True)
            checkpoint()
    checkpoint()
    print(f"stopped at step {step}; best {best}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
