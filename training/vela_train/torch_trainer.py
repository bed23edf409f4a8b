"""What the measured layer's torch trainers (smile_net.py, mouth_net.py) share: their command
line and a seeded torch."""
import argparse


def parser(doc, tool, install, epochs=30, threads=2):
    """An argument parser described by the first line of `doc`, with --tool (default `tool`: the
    library tool that measures and cuts the faces), --epochs, --threads (torch's) and --install
    (`install` says what it does). The trainer adds its own before parse_args()."""
    p = argparse.ArgumentParser(description=doc.splitlines()[0])
    p.add_argument("--tool", default=tool)
    p.add_argument("--epochs", type=int, default=epochs)
    p.add_argument("--threads", type=int, default=threads)
    p.add_argument("--install", action="store_true", help=install)
    return p


def seeded_torch(seed, threads):
    """Seeds torch's own generator (the network's first weights, dropout) and sets its threads;
    returns a generator seeded the same for the trainer's draws (order, cuts, augmentation)."""
    import torch
    torch.manual_seed(seed)
    torch.set_num_threads(threads)
    return torch.Generator().manual_seed(seed)
