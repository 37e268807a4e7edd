# SPDX-License-Identifier: MIT
"""What a command method returns: :class:`Pending`."""
from typing import TYPE_CHECKING, Any, Optional, Tuple

from .reply import Reply

if TYPE_CHECKING:
    from .session import Session

DEFAULT_WAIT_MS = 3000


class Pending(int):
    """The sequence number that a command carries, as an ``int``, with the
    wait for the printer's answer to it: ``session.load_card(1).wait()``."""

    _session: "Session"

    def wait(self, wait_ms: int = DEFAULT_WAIT_MS, *, timeout: Optional[float] = None) -> Reply:
        """Waits for this command's answer, up to ``timeout`` seconds (or
        ``wait_ms`` milliseconds; 3 s when neither is given), as
        :meth:`Session.wait_for` does."""
        return self._session.wait_for(self, wait_ms, timeout=timeout)

    def __repr__(self) -> str:
        return f"<korvane.Pending #{int(self)} of {self._session.name}>"

    __str__ = int.__repr__  # str() and formatting give the number, as for any int

    def __reduce__(self) -> Tuple[Any, ...]:
        return (int, (int(self),))  # the number alone: a session does not travel


def pending(session: "Session", sequence: int) -> Pending:
    made = int.__new__(Pending, sequence)
    made._session = session
    return made
