// SPDX-License-Identifier: MIT
using System;
using System.Runtime.InteropServices;

namespace Korvane
{
    /// <summary>
    /// The library's session record. The runtime counts the calls that use
    /// the handle, so P_Close runs once, after the last call in progress has
    /// returned: from Dispose, or from the finalizer of a session that was
    /// never disposed.
    /// </summary>
    internal sealed class SessionHandle : SafeHandle
    {
        // The marshaller makes the handle of an out parameter with this.
        private SessionHandle() : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        /// <summary>The Winsock number of a failed close of the socket, 0 otherwise.</summary>
        internal int CloseError { get; private set; }

        protected override bool ReleaseHandle()
        {
            int error;
            int rc = NativeMethods.P_Close(handle, out error);
            // The record is released whatever the socket's close said.
            CloseError = rc == KorvaneConstants.RC_OK ? 0 : error;
            return true;
        }
    }
}
