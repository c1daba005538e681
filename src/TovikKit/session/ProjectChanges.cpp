// (filled in shortly)
