// A proxy core in a job that kills it when the supervisor goes away, with its output copied into a bounded log.
// Windows PowerShell compiles this at run time, as C# 5.
using System;
using System.ComponentModel;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Microsoft.Win32.SafeHandles;

public sealed class QuenderwickTunJob : IDisposable
{
    static readonly Encoding Utf8 = new UTF8Encoding(false);

    readonly object writeLock = new object();
    readonly Stream log;
    readonly long maxLogBytes;
    bool disposed;

    IntPtr job;
    IntPtr process;
    Thread[] pumps = new Thread[0];

    public uint Pid { get; private set; }
    public ulong StartedAt { get; private set; }
    public string Name { get; private set; }

    public bool IsAlive
    {
        get { return process != IntPtr.Zero && Native.WaitForSingleObject(process, 0) == Native.WAIT_TIMEOUT; }
    }

    public QuenderwickTunJob(string executable, string commandLine, string workingFolder, string name, Stream log,
                             long maxLogBytes)
    {
        this.log = log;
        this.maxLogBytes = maxLogBytes;
        Name = name;

        Pipe input = new Pipe(), output = new Pipe(), error = new Pipe();
        IntPtr thread = IntPtr.Zero;
        try
        {
            CreateJob();
            output.Open(false);
            error.Open(false);
            input.Open(true);
            thread = CreateSuspended(executable, commandLine, workingFolder, input, output, error);
            StartedAt = CreationTime(process);
            Check(Native.AssignProcessToJobObject(job, process), "AssignProcessToJobObject failed");
            FavourPacketPath();
            Check(Native.ResumeThread(thread) != uint.MaxValue, "ResumeThread failed");
            pumps = new Thread[] { StartPump(output.TakeReader()), StartPump(error.TakeReader()) };
        }
        catch
        {
            if (process != IntPtr.Zero) Native.TerminateProcess(process, 1);
            Close(ref process);
            Close(ref job);
            throw;
        }
        finally
        {
            // With our ends closed, the core's input is empty and its output ends when it does.
            Close(ref thread);
            input.Dispose();
            output.Dispose();
            error.Dispose();
        }
    }

    // As a FILETIME, exactly as the service will read it.
    public static ulong CreationTime(IntPtr process)
    {
        ulong created, exited, kernel, user;
        Check(Native.GetProcessTimes(process, out created, out exited, out kernel, out user), "GetProcessTimes failed");
        return created;
    }

    public int Wait()
    {
        WaitExit(Timeout.Infinite);
        foreach (Thread pump in pumps) pump.Join();
        int code;
        Check(Native.GetExitCodeProcess(process, out code), "GetExitCodeProcess failed");
        return code;
    }

    public bool WaitExit(int milliseconds)
    {
        if (process == IntPtr.Zero) return true;
        uint outcome = Native.WaitForSingleObject(process, milliseconds);
        Check(outcome != Native.WAIT_FAILED, "core wait failed");
        return outcome == Native.WAIT_OBJECT_0;
    }

    // True when the core has exited, false when the control file holds the stop token.
    public bool WaitForExitOrStop(string controlPath, string stopToken)
    {
        if (process == IntPtr.Zero) return true;
        string folder = Path.GetDirectoryName(controlPath), file = Path.GetFileName(controlPath);
        if (string.IsNullOrEmpty(folder) || string.IsNullOrEmpty(file))
            throw new ArgumentException("invalid control path");

        using (ControlWatch watch = new ControlWatch(folder, file))
        {
            while (!HoldsToken(controlPath, stopToken))
            {
                if (watch.Failed ? WaitExit(250) : WaitExitOrChange(watch)) return true;
            }
            return false;
        }
    }

    public bool SignalBreak()
    {
        return Native.GenerateConsoleCtrlEvent(Native.CTRL_BREAK_EVENT, Pid);
    }

    public void Dispose()
    {
        Close(ref job);
        foreach (Thread pump in pumps) pump.Join(250);
        lock (writeLock) disposed = true;
        Close(ref process);
    }

    void CreateJob()
    {
        job = Native.CreateJobObjectW(IntPtr.Zero, IntPtr.Zero);
        Check(job != IntPtr.Zero, "CreateJobObject failed");
        Native.JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = new Native.JOBOBJECT_EXTENDED_LIMIT_INFORMATION();
        limits.BasicLimitInformation.LimitFlags = Native.JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        int size = Marshal.SizeOf(typeof(Native.JOBOBJECT_EXTENDED_LIMIT_INFORMATION));
        Check(Native.SetInformationJobObject(job, Native.JobObjectExtendedLimitInformation, ref limits, size),
              "SetInformationJobObject failed");
    }

    // The core shares the supervisor's hidden console, for only so can Ctrl-Break reach its process group.
    // Returns its main thread.
    IntPtr CreateSuspended(string executable, string commandLine, string folder, Pipe input, Pipe output, Pipe error)
    {
        Native.STARTUPINFO startup = new Native.STARTUPINFO();
        startup.cb = Marshal.SizeOf(typeof(Native.STARTUPINFO));
        startup.dwFlags = Native.STARTF_USESTDHANDLES;
        startup.hStdInput = input.ReadEnd;
        startup.hStdOutput = output.WriteEnd;
        startup.hStdError = error.WriteEnd;
        Native.PROCESS_INFORMATION created;
        Check(Native.CreateProcessW(executable, new StringBuilder(commandLine), IntPtr.Zero, IntPtr.Zero, true,
                                    Native.CREATE_SUSPENDED | Native.CREATE_NEW_PROCESS_GROUP, IntPtr.Zero, folder,
                                    ref startup, out created),
              "CreateProcess failed");
        process = created.hProcess;
        Pid = created.dwProcessId;
        return created.hThread;
    }

    // The core carries every packet of the machine.
    void FavourPacketPath()
    {
        try
        {
            if (!Native.SetPriorityClass(process, Native.ABOVE_NORMAL_PRIORITY_CLASS))
                Note("above-normal priority failed (os error {0})", Marshal.GetLastWin32Error());

            Native.PROCESS_POWER_THROTTLING_STATE throttling = new Native.PROCESS_POWER_THROTTLING_STATE();
            throttling.Version = 1;
            throttling.ControlMask = Native.PROCESS_POWER_THROTTLING_EXECUTION_SPEED;
            throttling.StateMask = 0;
            int size = Marshal.SizeOf(typeof(Native.PROCESS_POWER_THROTTLING_STATE));
            if (!Native.SetProcessInformation(process, Native.ProcessPowerThrottling, ref throttling, size))
                Note("power throttling opt-out failed (os error {0})", Marshal.GetLastWin32Error());
        }
        catch (Exception failure)
        {
            Note("packet path priority failed: {0}", failure.Message);
        }
    }

    bool WaitExitOrChange(ControlWatch watch)
    {
        IntPtr[] handles = { process, watch.Changed };
        uint outcome = Native.WaitForMultipleObjects(handles.Length, handles, false, Timeout.Infinite);
        Check(outcome != Native.WAIT_FAILED, "core wait failed");
        if (outcome == Native.WAIT_OBJECT_0) return true;
        // The truncation is reported before the token is there.
        Thread.Sleep(25);
        return false;
    }

    static bool HoldsToken(string path, string token)
    {
        try
        {
            FileShare sharing = FileShare.ReadWrite | FileShare.Delete;
            using (FileStream file = new FileStream(path, FileMode.Open, FileAccess.Read, sharing))
            using (StreamReader reader = new StreamReader(file, Utf8))
                return string.Equals(reader.ReadToEnd().Trim(), token, StringComparison.Ordinal);
        }
        catch (IOException)
        {
            return false;
        }
    }

    Thread StartPump(StreamReader reader)
    {
        Thread pump = new Thread(() => Pump(reader));
        pump.IsBackground = true;
        pump.Start();
        return pump;
    }

    // An exception that left this thread would end the supervisor, and the tunnel with it.
    void Pump(StreamReader reader)
    {
        char[] text = new char[4096];
        byte[] bytes = new byte[Utf8.GetMaxByteCount(text.Length)];
        Encoder encoder = Utf8.GetEncoder();
        try
        {
            using (reader)
            {
                int count;
                while ((count = reader.Read(text, 0, text.Length)) > 0)
                    Append(bytes, encoder.GetBytes(text, 0, count, bytes, 0, false));
            }
        }
        catch (Exception)
        {
        }
    }

    void Note(string format, object detail)
    {
        byte[] bytes = Utf8.GetBytes("[supervisor] " + string.Format(format, detail) + "\r\n");
        Append(bytes, bytes.Length);
    }

    // A log that cannot be written must not stop the pipes from being drained, or the core would block on them.
    void Append(byte[] bytes, int count)
    {
        lock (writeLock)
        {
            if (disposed) return;
            try
            {
                if (log.Length + count > maxLogBytes) DropOldest(maxLogBytes / 2);
                log.Seek(0, SeekOrigin.End);
                log.Write(bytes, 0, count);
                log.Flush();
            }
            catch (IOException)
            {
            }
            catch (InvalidOperationException)
            {
                // That includes a stream which has been closed.
            }
        }
    }

    // The newest output stays, since a dying core's last lines are the ones that matter.
    void DropOldest(long dropped)
    {
        byte[] chunk = new byte[65536];
        long kept = 0;
        for (;;)
        {
            log.Position = dropped + kept;
            int count = log.Read(chunk, 0, chunk.Length);
            if (count == 0) break;
            log.Position = kept;
            log.Write(chunk, 0, count);
            kept += count;
        }
        log.SetLength(kept);
    }

    // The message holds everything, because it is all that reaches the service.
    static void Check(bool succeeded, string stage)
    {
        if (succeeded) return;
        int code = Marshal.GetLastWin32Error();
        string reason = new Win32Exception(code).Message;
        throw new Win32Exception(code, string.Format("{0}: {1} (os error {2})", stage, reason, code));
    }

    static void Close(ref IntPtr handle)
    {
        if (handle != IntPtr.Zero) Native.CloseHandle(handle);
        handle = IntPtr.Zero;
    }

    sealed class Pipe : IDisposable
    {
        public IntPtr ReadEnd;
        public IntPtr WriteEnd;

        // Only the core's end can be inherited.
        public void Open(bool coreReads)
        {
            Native.SECURITY_ATTRIBUTES inheritable = new Native.SECURITY_ATTRIBUTES();
            inheritable.nLength = Marshal.SizeOf(typeof(Native.SECURITY_ATTRIBUTES));
            inheritable.bInheritHandle = 1;
            IntPtr readEnd, writeEnd;
            Check(Native.CreatePipe(out readEnd, out writeEnd, ref inheritable, 0), "CreatePipe failed");
            ReadEnd = readEnd;
            WriteEnd = writeEnd;
            Check(Native.SetHandleInformation(coreReads ? WriteEnd : ReadEnd, Native.HANDLE_FLAG_INHERIT, 0),
                  "SetHandleInformation failed");
        }

        public StreamReader TakeReader()
        {
            SafeFileHandle handle = new SafeFileHandle(ReadEnd, true);
            ReadEnd = IntPtr.Zero;
            return new StreamReader(new FileStream(handle, FileAccess.Read, 4096, false), Utf8, false, 4096);
        }

        public void Dispose()
        {
            Close(ref ReadEnd);
            Close(ref WriteEnd);
        }
    }

    // Signals every change of one file. Where the folder cannot be watched, it says so and the caller polls.
    sealed class ControlWatch : IDisposable
    {
        // Never closed by us: the watcher may still call back after it has been disposed of.
        readonly AutoResetEvent changed = new AutoResetEvent(false);
        readonly FileSystemWatcher watcher = new FileSystemWatcher();
        volatile bool failed;

        public ControlWatch(string folder, string file)
        {
            watcher.Created += delegate { changed.Set(); };
            watcher.Changed += delegate { changed.Set(); };
            watcher.Renamed += delegate { changed.Set(); };
            watcher.Error += delegate { failed = true; changed.Set(); };
            try
            {
                watcher.Path = folder;
                watcher.Filter = file;
                watcher.NotifyFilter = NotifyFilters.LastWrite | NotifyFilters.Size | NotifyFilters.FileName;
                watcher.EnableRaisingEvents = true;
            }
            catch (Exception)
            {
                failed = true;
            }
        }

        public bool Failed { get { return failed; } }
        public IntPtr Changed { get { return changed.SafeWaitHandle.DangerousGetHandle(); } }

        public void Dispose()
        {
            watcher.Dispose();
        }
    }

    static class Native
    {
        public const uint WAIT_OBJECT_0 = 0;
        public const uint WAIT_TIMEOUT = 0x102;
        public const uint WAIT_FAILED = 0xFFFFFFFF;
        public const uint CTRL_BREAK_EVENT = 1;
        public const uint HANDLE_FLAG_INHERIT = 1;
        public const uint STARTF_USESTDHANDLES = 0x100;
        public const uint CREATE_SUSPENDED = 0x4;
        public const uint CREATE_NEW_PROCESS_GROUP = 0x200;
        public const uint ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;
        public const uint JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE = 0x2000;
        public const uint PROCESS_POWER_THROTTLING_EXECUTION_SPEED = 1;
        public const int JobObjectExtendedLimitInformation = 9;
        public const int ProcessPowerThrottling = 4;

        [StructLayout(LayoutKind.Sequential)]
        public struct SECURITY_ATTRIBUTES
        {
            public int nLength;
            public IntPtr lpSecurityDescriptor;
            public int bInheritHandle;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct STARTUPINFO
        {
            public int cb;
            public IntPtr lpReserved, lpDesktop, lpTitle;
            public uint dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
            public ushort wShowWindow, cbReserved2;
            public IntPtr lpReserved2, hStdInput, hStdOutput, hStdError;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct PROCESS_INFORMATION
        {
            public IntPtr hProcess, hThread;
            public uint dwProcessId, dwThreadId;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct JOBOBJECT_BASIC_LIMIT_INFORMATION
        {
            public long PerProcessUserTimeLimit, PerJobUserTimeLimit;
            public uint LimitFlags;
            public UIntPtr MinimumWorkingSetSize, MaximumWorkingSetSize;
            public uint ActiveProcessLimit;
            public UIntPtr Affinity;
            public uint PriorityClass, SchedulingClass;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct JOBOBJECT_EXTENDED_LIMIT_INFORMATION
        {
            public JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
            public ulong ReadOperationCount, WriteOperationCount, OtherOperationCount;
            public ulong ReadTransferCount, WriteTransferCount, OtherTransferCount;
            public UIntPtr ProcessMemoryLimit, JobMemoryLimit, PeakProcessMemoryUsed, PeakJobMemoryUsed;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct PROCESS_POWER_THROTTLING_STATE
        {
            public uint Version, ControlMask, StateMask;
        }

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern IntPtr CreateJobObjectW(IntPtr security, IntPtr name);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool SetInformationJobObject(IntPtr job, int kind,
                                                          ref JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits, int size);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool AssignProcessToJobObject(IntPtr job, IntPtr process);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool CreatePipe(out IntPtr readEnd, out IntPtr writeEnd, ref SECURITY_ATTRIBUTES security,
                                             uint size);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool SetHandleInformation(IntPtr handle, uint mask, uint flags);

        [DllImport("kernel32.dll", SetLastError = true, CharSet = CharSet.Unicode, ExactSpelling = true)]
        public static extern bool CreateProcessW(string executable, StringBuilder commandLine, IntPtr processSecurity,
                                                 IntPtr threadSecurity, bool inheritHandles, uint flags,
                                                 IntPtr environment, string folder, ref STARTUPINFO startup,
                                                 out PROCESS_INFORMATION created);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool GetProcessTimes(IntPtr process, out ulong created, out ulong exited, out ulong kernel,
                                                  out ulong user);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool SetPriorityClass(IntPtr process, uint priority);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool SetProcessInformation(IntPtr process, int kind,
                                                        ref PROCESS_POWER_THROTTLING_STATE state, int size);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern uint ResumeThread(IntPtr thread);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern uint WaitForSingleObject(IntPtr handle, int milliseconds);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern uint WaitForMultipleObjects(int count, IntPtr[] handles, bool all, int milliseconds);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool GetExitCodeProcess(IntPtr process, out int code);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool GenerateConsoleCtrlEvent(uint signal, uint processGroup);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool TerminateProcess(IntPtr process, uint code);

        [DllImport("kernel32.dll", SetLastError = true)]
        public static extern bool CloseHandle(IntPtr handle);
    }
}
