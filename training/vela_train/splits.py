"""Person-disjoint train / validation / test splits.

A group is the unit that must never straddle splits: a person where identities are known,
otherwise the source photo (or the nearest thing to it). The groups of a data set are put in
the order of a seeded hash of their names; the first 70 % of them train, the next 15 %
validate and the rest test. Hash order does not depend on file order, and ranking (rather than
thresholding each hash) keeps the proportions exact even for sets of only a few people.
"""
import hashlib

SEED = "vela-split-1"
FRACTIONS = (0.70, 0.15, 0.15)   # train, val, test


def group_key(dataset, group, seed=SEED):
    return hashlib.sha256(f"{seed}/{dataset}/{group}".encode()).hexdigest()


def assign(dataset, groups, seed=SEED, fractions=FRACTIONS):
    """Split name for every group name of one data set."""
    order = sorted(set(groups), key=lambda g: group_key(dataset, g, seed))
    n = len(order)
    n_train = round(fractions[0] * n)
    n_val = round(fractions[1] * n)
    if n >= 3:   # every split gets at least one group when there are enough
        n_val = max(n_val, 1)
        n_train = min(n_train, n - n_val - 1)
    out = {}
    for i, g in enumerate(order):
        out[g] = "train" if i < n_train else "val" if i < n_train + n_val else "test"
    return out
