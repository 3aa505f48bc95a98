// Placeholder until the subsystem has sources.
