// Kills a supervisor, but only through a handle that has shown its start time and its image to be the recorded ones.
// Windows PowerShell compiles this at run time, as C# 5. It is part of the stop script, where every character counts.
using System;
using System.ComponentModel;
using System.Runtime.InteropServices;
using System.Text;

public static class QuenderwickVerifiedStop {
    [DllImport("kernel32", SetLastError = true)]
    static extern IntPtr OpenProcess(uint access, bool inherit, uint pid);
    [DllImport("kernel32", SetLastError = true)]
    static extern bool GetProcessTimes(IntPtr h, out ulong created, out ulong a, out ulong b, out ulong c);
    [DllImport("kernel32", SetLastError = true, CharSet = CharSet.Unicode)]
    static extern bool QueryFullProcessImageName(IntPtr h, uint flags, StringBuilder name, ref int size);
    [DllImport("kernel32", SetLastError = true)]
    static extern bool TerminateProcess(IntPtr h, uint code);
    [DllImport("kernel32")]
    static extern uint WaitForSingleObject(IntPtr h, uint ms);
    [DllImport("kernel32")]
    static extern bool CloseHandle(IntPtr h);

    static void Check(bool ok, string stage) {
        if (!ok) throw new Win32Exception(Marshal.GetLastWin32Error(), stage);
    }

    static string Key(string path) {
        path = path.Replace('/', '\\').Replace(@"\\?\UNC\", @"\\").Replace(@"\\?\", "");
        return System.IO.Path.GetFullPath(path).TrimEnd('\\').ToUpperInvariant();
    }

    public static void Stop(uint pid, ulong startedAt, string image) {
        // SYNCHRONIZE, PROCESS_QUERY_LIMITED_INFORMATION and PROCESS_TERMINATE. Error 87 means no such process.
        IntPtr h = OpenProcess(0x101001, false, pid);
        if (h == IntPtr.Zero && Marshal.GetLastWin32Error() == 87) return;
        Check(h != IntPtr.Zero, "OpenProcess failed");
        try {
            if (WaitForSingleObject(h, 0) == 0) return;
            ulong created, a, b, c;
            Check(GetProcessTimes(h, out created, out a, out b, out c), "GetProcessTimes failed");
            int size = 32768;
            var name = new StringBuilder(size);
            Check(QueryFullProcessImageName(h, 0, name, ref size), "QueryFullProcessImageName failed");
            if (created != startedAt || Key(name.ToString()) != Key(image))
                throw new Exception("supervisor identity mismatch");
            if (WaitForSingleObject(h, 0) != 0) Check(TerminateProcess(h, 1), "TerminateProcess failed");
        } finally {
            CloseHandle(h);
        }
    }
}
