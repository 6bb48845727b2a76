function Test-IsIOException([Exception]$Exception) {
    while ($null -ne $Exception) {
        if ($Exception -is [IO.IOException]) { return $true }
        $Exception = $Exception.InnerException
    }
    return $false
}

function Wait-ControlToken([string]$Expected, [int]$Seconds) {
    $deadline = [DateTime]::UtcNow.AddSeconds($Seconds)
    while ([DateTime]::UtcNow -lt $deadline) {
        $token = ''
        try {
            $token = [IO.File]::ReadAllText($controlPath, $utf8).Trim()
        } catch {
            # The service may be writing the file.
            if (-not (Test-IsIOException $_.Exception)) { throw }
        }
        if ([string]::Equals($token, $Expected, [StringComparison]::Ordinal)) { return }
        if ([string]::Equals($token, $stopToken, [StringComparison]::Ordinal)) {
            throw 'TUN launch aborted by stop request'
        }
        if ($null -ne $job -and -not $job.IsAlive) { throw 'TUN core exited before launch was committed' }
        Start-Sleep -Milliseconds 50
    }
    throw 'TUN launch confirmation timed out'
}
