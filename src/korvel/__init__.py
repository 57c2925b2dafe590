"""Simulate synthesised digital logic, one net at a time, from Python."""

from .korvel import HardwareDesign, PortConfig, Ports
from . import _engine

__version__ = "0.1.0"
__all__ = ["HardwareDesign", "PortConfig", "Ports"]
