"""Simulate synthesised digital logic, one net at a time, from Python."""

from .korvel import HardwareDesign, PortConfig, Ports
from . import _engine
from .activity import Trace, trace, write_saif

__version__ = "0.1.0"
__all__ = ["HardwareDesign", "PortConfig", "Ports", "Trace", "trace", "write_saif"]
