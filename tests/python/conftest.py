"""Shared pytest configuration for the Python tests."""

import os

from hypothesis import settings as hypothesis_settings

# Hypothesis profiles for the property-based tests (test_fuzz.py):
#   ci    the default, and always when CI is set: a fixed, derandomised set of examples, so every
#         run checks the same inputs and a failure reproduces exactly;
#   long  thousands of fresh random examples, for a developer to run by hand:
#         HYPOTHESIS_PROFILE=long .venv/bin/python -m pytest tests/python/test_fuzz.py
# No deadline: one example is a whole (bounded) optimisation, whose time varies with the machine.
hypothesis_settings.register_profile("ci", derandomize=True, max_examples=250, deadline=None,
                                     database=None, print_blob=True)
hypothesis_settings.register_profile("long", max_examples=5000, deadline=None, print_blob=True)
hypothesis_settings.load_profile("ci" if os.environ.get("CI") else os.environ.get("HYPOTHESIS_PROFILE", "ci"))
