"""Rows of the scenario table for every platform call failing at each place it is called."""

FAULT_MATRIX = []
