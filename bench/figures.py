"""Rounds' values shown as their median and their spread."""


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def with_spread(values, form):
    """The median, then the lowest and highest round, each in `form`."""
    m = form % median(values)
    if len(values) < 2:
        return m
    return "%s (%s-%s)" % (m, form % min(values), form % max(values))
