// SPDX-License-Identifier: MIT
using System;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;

namespace Korvane
{
    /// <summary>
    /// Finds the native library under .NET Core 3 and later, which look for
    /// "korvane" as libkorvane.so or korvane.dll only: a resolver for this
    /// assembly's declarations loads libkorvane.so.0 (the file that the
    /// library's runtime package installs, and that the NuGet package holds
    /// under runtimes/linux-x64/native), KORVANE.dll on Windows, and the C
    /// library by its SONAME for the poller's waits. The resolver is set
    /// through reflection, so that the one assembly that Mono's compiler
    /// builds serves both runtimes: where NativeLibrary does not exist
    /// (Mono, .NET Framework), nothing is set, and Mono maps the names
    /// through Korvane.dll.config as before.
    /// </summary>
    internal static class LibraryResolver
    {
        private static readonly object Sync = new object();
        private static bool attempted;
        private static MethodInfo tryLoad;

        /// <summary>The files to try, in order, for a library name of the
        /// declarations; null for a name the resolver leaves to the runtime.</summary>
        internal static string[] Candidates(string name, bool windows, bool mac)
        {
            if (name == NativeMethods.Library)
                return windows ? new[] { "KORVANE.dll" }
                    : mac ? new[] { "libkorvane.0.dylib", "libkorvane.dylib" }
                    : new[] { "libkorvane.so.0", "libkorvane.so" };
            if (name == "libc" && !windows)
                return mac ? new[] { "libSystem.dylib" } : new[] { "libc.so.6" };
            return null;
        }

        /// <summary>Sets the resolver once, where the runtime has NativeLibrary;
        /// true if it is set.</summary>
        internal static bool Register()
        {
            lock (Sync)
            {
                if (attempted)
                    return tryLoad != null;
                attempted = true;
                Type native = Type.GetType("System.Runtime.InteropServices.NativeLibrary", false);
                if (native == null)
                    return false;
                MethodInfo set = native.GetMethod("SetDllImportResolver");
                MethodInfo load = native.GetMethod("TryLoad", new[] { typeof(string), typeof(Assembly),
                    typeof(DllImportSearchPath?), typeof(IntPtr).MakeByRefType() });
                if (set == null || load == null)
                    return false;
                Type resolver = set.GetParameters()[1].ParameterType;
                MethodInfo resolve = typeof(LibraryResolver).GetMethod("Resolve", BindingFlags.Static | BindingFlags.NonPublic);
                try
                {
                    set.Invoke(null, new object[] { typeof(LibraryResolver).Assembly, Delegate.CreateDelegate(resolver, resolve) });
                }
                catch (TargetInvocationException)
                {
                    // The application set a resolver for this assembly
                    // already: it has the say.
                    return false;
                }
                tryLoad = load;
                return true;
            }
        }

        private static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? path)
        {
            bool windows = Path.DirectorySeparatorChar == '\\';
            bool mac = !windows && Directory.Exists("/System/Library/Frameworks");
            string[] candidates = Candidates(name, windows, mac);
            if (candidates == null)
                return IntPtr.Zero;
            foreach (string candidate in candidates)
            {
                var arguments = new object[] { candidate, assembly, path, IntPtr.Zero };
                if ((bool)tryLoad.Invoke(null, arguments))
                    return (IntPtr)arguments[3];
            }
            return IntPtr.Zero; // the runtime's own search, and its error
        }
    }
}
