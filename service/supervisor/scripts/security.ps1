# Shared by the bootstrap and the supervisor. Whatever they create belongs to the Administrators and inherits nothing.
$systemSid = [Security.Principal.SecurityIdentifier]::new('S-1-5-18')
$administratorsSid = [Security.Principal.SecurityIdentifier]::new('S-1-5-32-544')
$usersSid = [Security.Principal.SecurityIdentifier]::new('S-1-5-32-545')
$ownerSid = [Security.Principal.SecurityIdentifier]::new(__OWNER_SID__)

function Test-ReparsePoint([IO.FileSystemInfo]$Item) {
    return ($Item.Attributes -band [IO.FileAttributes]::ReparsePoint) -ne 0
}

function Test-PlainItem([string]$Path, [bool]$Directory) {
    $item = Get-Item -LiteralPath $Path -Force
    return ($item.PSIsContainer -eq $Directory) -and -not (Test-ReparsePoint $item)
}

function Assert-PlainItem([string]$Path, [bool]$Directory) {
    if (-not (Test-PlainItem $Path $Directory)) { throw "unsafe runtime path: $Path" }
}

function Add-AllowRule($Acl, [Security.Principal.SecurityIdentifier]$Sid, [string]$Rights) {
    $allowed = [Security.AccessControl.FileSystemRights]$Rights
    $allow = [Security.AccessControl.AccessControlType]::Allow
    $Acl.AddAccessRule([Security.AccessControl.FileSystemAccessRule]::new($Sid, $allowed, $allow))
}

function Set-SecureAcl([string]$Path, [bool]$Directory, $Acl) {
    Assert-PlainItem $Path $Directory
    $Acl.SetAccessRuleProtection($true, $false)
    $Acl.SetOwner($administratorsSid)
    Add-AllowRule $Acl $systemSid 'FullControl'
    Add-AllowRule $Acl $administratorsSid 'FullControl'
    Set-Acl -LiteralPath $Path -AclObject $Acl
    Assert-PlainItem $Path $Directory
}

function Set-SecureDirectory([string]$Path, $ReaderSid, [bool]$MustBeNew) {
    if (-not (Test-Path -LiteralPath $Path)) {
        [void][IO.Directory]::CreateDirectory($Path)
    } elseif ($MustBeNew) {
        throw "runtime directory already exists: $Path"
    }
    $acl = [Security.AccessControl.DirectorySecurity]::new()
    if ($null -ne $ReaderSid) { Add-AllowRule $acl $ReaderSid 'ReadAndExecute' }
    Set-SecureAcl $Path $true $acl
}

function Set-SecureFile([string]$Path, [bool]$OwnerReads, [bool]$OwnerWrites) {
    $acl = [Security.AccessControl.FileSecurity]::new()
    if ($OwnerWrites) {
        Add-AllowRule $acl $ownerSid 'Read, Write'
    } elseif ($OwnerReads) {
        Add-AllowRule $acl $ownerSid 'Read'
    }
    Set-SecureAcl $Path $false $acl
}

# Get-FileHash is a function of a module script, which does not load where Group Policy turns scripts off. $Data is a
# byte array or a stream.
function Get-DataSha256($Data) {
    $sha256 = [Security.Cryptography.SHA256]::Create()
    try {
        return [BitConverter]::ToString($sha256.ComputeHash($Data)).Replace('-', '').ToLowerInvariant()
    } finally {
        $sha256.Dispose()
    }
}

function Get-Sha256([string]$Path) {
    $stream = [IO.File]::OpenRead($Path)
    try {
        return Get-DataSha256 $stream
    } finally {
        $stream.Dispose()
    }
}

# Remove-Item -Recurse would follow a junction; here a link is deleted as a link.
# It never fails, so that it cannot hide why a script ends. What stays is left to the service's stop.
function Remove-Tree([string]$Path) {
    try {
        $item = Get-Item -LiteralPath $Path -Force
        if ($item.PSIsContainer -and -not (Test-ReparsePoint $item)) {
            foreach ($child in [IO.Directory]::GetFileSystemEntries($Path)) { Remove-Tree $child }
        }
        $item.Delete()
    } catch { }
}

# PowerShell wraps what a .NET call throws. The reason is innermost.
function Get-Reason([Management.Automation.ErrorRecord]$Failure) {
    return $Failure.Exception.GetBaseException().Message
}

function Write-Failure([string]$Path, [Management.Automation.ErrorRecord]$Failure) {
    try { [IO.File]::WriteAllText($Path, (Get-Reason $Failure), [Text.UTF8Encoding]::new($false)) } catch { }
}
