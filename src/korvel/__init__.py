"""Simulate synthesised digital logic, one net at a time, from Python.

The classes `HardwareDesign`, `Ports` and `PortConfig` come from the compiled
module `korvel.korvel`.  Around them:

- `synth` (module `korvel.synthesis`): Verilog to the netlist, order file and
  Verilog netlist a design loads;
- `trace` and `write_saif` (module `korvel.activity`): waveforms (VCD) while a
  design runs, and its switching activity (SAIF);
- `BatchDesign` (module `korvel.batch`): up to 64 copies of a design, each with
  its own inputs, simulated at once;
- `Clocks` (module `korvel.clocks`): several clocks with periods, phases and
  duty cycles, in real time;
- `plot_activity` (module `korvel.plot`): toggle activity per scope as a bar chart;
- `power`, `power_trace`, `plot_power` (module `korvel.power`): power from the activity and
  the Liberty files, per group, instance, scope, cell type and window;
- `Stimulus` (module `korvel.stimulus`): input values per cycle, random or from CSV;
- module `korvel.faults`: stuck-at fault grading on batch lanes (`grade`);
- `net_id` (module `korvel.names`): the net id of a signal name such as
  "u_core.q[3]", for `HardwareDesign.stick_signal` (`BatchDesign` and
  `korvel.faults` take such names directly);
- `KorvelWarning`, `PortValueWarning`: warnings about a design that builds and
  runs but probably not as meant (ignored configuration keys, undriven signals,
  port values wider than their port);
- module `korvel.campaign`: many runs of one design on a Dask cluster (`Campaign`);
- the command line ``korvel`` (``python -m korvel``, module `korvel.cli`).
"""

from .korvel import HardwareDesign, PortConfig, Ports
from . import _engine, korvel as _binary

# korvel._engine is created by the initialisation of the binary `korvel`: its spec and
# file name that binary, so that importlib.util.find_spec("korvel._engine") finds it.
if _engine.__spec__ is None:
    from importlib.machinery import ModuleSpec as _ModuleSpec
    _engine.__spec__ = _ModuleSpec("korvel._engine", None, origin=_binary.__file__)
    _engine.__spec__.has_location = True
    _engine.__file__ = _binary.__file__
    del _ModuleSpec
del _binary
from ._diagnostics import KorvelWarning, PortValueWarning
from .names import net_id
from .activity import Trace, trace, write_saif
from .batch import BatchDesign
from .clocks import Clocks
from .synthesis import SynthError, SynthResult, synth
from .plot import plot_activity
from .power import PowerReport, PowerTrace, plot_power, power, power_trace
from . import stimulus
from .stimulus import Stimulus
from . import faults
from . import campaign

__version__ = "0.1.0"
__all__ = ["HardwareDesign", "PortConfig", "Ports", "BatchDesign", "Trace", "trace", "write_saif",
           "synth", "SynthError", "SynthResult", "plot_activity",
           "Stimulus", "stimulus", "faults", "campaign", "net_id", "KorvelWarning", "PortValueWarning",
           "Clocks", "power", "power_trace", "PowerReport", "PowerTrace", "plot_power"]
