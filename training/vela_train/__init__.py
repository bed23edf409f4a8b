"""Training helpers for vela: data catalogue, geometry, model texts and round-trip checks."""
